#pragma once
// Advisory locks that the kernel drops when their holder dies: on a folder, so that runs writing one
// folder know of each other, and on the temporary file a save is writing, so that a later run can
// tell a dead writer's leftover from a live neighbour's file.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sys {

class TreeLock;

class FolderLock {
 public:
  enum class Mode { Shared, Exclusive };
  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Takes the lock without waiting. Busy() when another process holds a conflicting lock; Error()
  // (the system's reason) for every other failure: the folder cannot be opened, or its file system
  // refuses the lock. Neither is set when Held().
  static FolderLock TryTake(const std::filesystem::path& folder, Mode mode);
  bool Held() const { return fd_ >= 0; }
  bool Busy() const { return busy_; }
  const std::string& Error() const { return error_; }

 private:
  friend class TreeLock;
  bool OpenDenied() const { return open_denied_; }

  int fd_ = -1;
  bool busy_ = false;
  bool open_denied_ = false;  // the folder could not be opened for want of permission
  std::string error_;
};

// A folder lock that also covers the folders above it. Runs nest: one that converts W in place
// replaces every photo below W, so a run on W/sub must not go on beside it, nor it beside a run on
// W/sub. Each run therefore takes its own mode on its folder and a shared lock on every ancestor up
// to "/": an exclusive lock on W then conflicts with any run below W (each holds W shared), and a
// run below W keeps W from being taken exclusively. Runs on sibling folders, or several shared runs
// on one folder, go on together.
class TreeLock {
 public:
  TreeLock() = default;

  // Resolves `folder` (symbolic links and "..", so that every spelling of a folder locks the same
  // one), takes `mode` on it and a shared lock on each of its ancestors, without waiting. On
  // failure nothing stays locked, and either Busy() or Error() says why.
  static TreeLock TryTake(const std::filesystem::path& folder, FolderLock::Mode mode);

  bool Held() const { return held_; }
  // Another run holds the folder, or one of its ancestors, in a conflicting mode.
  bool Busy() const { return busy_; }
  // Every other failure: "<folder>: <the system's reason>" (the folder cannot be resolved or
  // opened, the file system refuses locks). Empty when the lock is held or busy.
  const std::string& Error() const { return error_; }
  // The resolved folder once held; when busy, the folder whose lock another run holds.
  const std::filesystem::path& Folder() const { return folder_; }

 private:
  std::vector<FolderLock> locks_;
  std::filesystem::path folder_;
  bool held_ = false;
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
