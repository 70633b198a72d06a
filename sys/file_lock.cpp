#include "sys/file_lock.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

namespace qv::sys {

FolderLock::FolderLock(FolderLock&& other) noexcept { *this = std::move(other); }

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    busy_ = other.busy_;
    open_denied_ = other.open_denied_;
    error_ = std::move(other.error_);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

FolderLock FolderLock::TryTake(const std::filesystem::path& folder, Mode mode) {
  FolderLock lock;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    lock.open_denied_ = errno == EACCES;
    lock.error_ = std::strerror(errno);
    return lock;
  }
  const int op = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do rc = ::flock(fd, op);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    lock.busy_ = errno == EWOULDBLOCK;
    if (!lock.busy_) lock.error_ = std::strerror(errno);
    ::close(fd);
    return lock;
  }
  lock.fd_ = fd;
  return lock;
}

TreeLock TreeLock::TryTake(const std::filesystem::path& folder, FolderLock::Mode mode) {
  TreeLock tree;
  char resolved[PATH_MAX];
  if (!::realpath(folder.c_str(), resolved)) {
    tree.error_ = folder.string() + ": " + std::strerror(errno);
    return tree;
  }
  tree.folder_ = resolved;
  // The folder itself first, then upwards: a failure on the folder is named as its own.
  std::filesystem::path at = tree.folder_;
  for (bool own = true;; own = false) {
    FolderLock lock = FolderLock::TryTake(at, own ? mode : FolderLock::Mode::Shared);
    if (lock.Held()) {
      tree.locks_.push_back(std::move(lock));
    } else if (lock.Busy()) {
      tree.locks_.clear();
      tree.busy_ = true;
      tree.folder_ = at;
      return tree;
    } else if (own || !lock.OpenDenied()) {
      tree.locks_.clear();
      tree.error_ = at.string() + ": " + lock.Error();
      return tree;
    }
    // An ancestor this user may not read (a home folder of mode 0711 above a shared tree) cannot be
    // locked and is passed over: the ancestor locks are a best effort against nested runs, while the
    // folder itself is always locked, so two runs on one folder still exclude each other.
    if (at == at.root_path()) break;
    at = at.parent_path();
  }
  tree.held_ = true;
  return tree;
}

bool LockOwnTemporary(int fd, const std::filesystem::path& path) {
  int rc;
  do rc = ::flock(fd, LOCK_EX);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return true;  // a file system without locks: nothing to protect against
  struct stat mine {}, named {};
  if (::fstat(fd, &mine) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

int RemoveAbandonedTemporaries(const std::filesystem::path& folder, std::string_view prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    const std::filesystem::path path = folder / std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // Only regular files, and only when no writer holds them. The writer checks after locking that
    // its name still leads to its file, so removing one it has just created is safe too.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      struct stat named {};
      if (::lstat(path.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev &&
          ::unlink(path.c_str()) == 0)
        ++removed;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

}  // namespace qv::sys
