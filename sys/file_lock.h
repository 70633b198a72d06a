#pragma once
// Advisory locks that the kernel drops when their holder dies: on a folder, so that runs writing one
// folder know of each other, and on the temporary file a save is writing, so that a later run can
// tell a dead writer's leftover from a live neighbour's file.
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::sys {

class FolderLock {
 public:
  enum class Mode { Shared, Exclusive };
  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Takes the lock without waiting. `held` is false when another process holds a conflicting lock;
  // `error` is set when the folder cannot be opened at all.
  static FolderLock TryTake(const std::filesystem::path& folder, Mode mode);
  bool Held() const { return fd_ >= 0; }
  bool Busy() const { return busy_; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  bool busy_ = false;
  std::string error_;
};

// Locks a freshly created temporary file for its writer. False when the name no longer leads to the
// descriptor's file (a cleaner removed it between creation and locking): create another.
bool LockOwnTemporary(int fd, const std::filesystem::path& path);

// Removes the files of `folder` whose names begin with `prefix` and whose lock can be taken (their
// writer is gone); a file a live writer holds stays. Returns how many were removed.
int RemoveAbandonedTemporaries(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace qv::sys
