#include "app/core/run_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace qv {

namespace {

constexpr const char* kMagic = "quorvane-journal 1";

// Each note: "<dev> <ino> <length> <source path>\n" (the length lets a path hold any byte, newlines
// too).
std::string NoteLine(uint64_t dev, uint64_t ino, const std::string& source) {
  return std::to_string(dev) + " " + std::to_string(ino) + " " + std::to_string(source.size()) + " " + source + "\n";
}

bool WriteAll(int fd, const std::string& text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// The whole journal into `text`; `found` tells whether there is one. False, with the
// system's reason in `error`, when it exists but cannot be read: its notes would be lost, and the
// run would reduce finished photos again.
bool ReadWhole(const std::filesystem::path& path, std::string& text, bool& found, std::string& error) {
  text.clear();
  found = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = "cannot read the journal " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  found = true;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read the journal " + path.string() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// The header is one write: the magic line and the settings line. A file that does not begin with
// the magic line, or whose settings line never got its end, was cut short before any note.
bool HeaderWhole(const std::string& text) {
  const std::string magic = std::string(kMagic) + "\n";
  return text.compare(0, magic.size(), magic) == 0 && text.find('\n', magic.size()) != std::string::npos;
}

// Renames `path` to "<path>.damaged-<unix time>" (with "-2", "-3"… when that name is taken), never
// replacing an existing file.
bool SetAside(const std::filesystem::path& path, std::filesystem::path& aside, std::string& error) {
  const std::string base = path.string() + ".damaged-" + std::to_string(static_cast<long long>(std::time(nullptr)));
  for (int n = 1; n < 1000; ++n) {
    aside = n == 1 ? base : base + "-" + std::to_string(n);
    int rc = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a hard link never replaces either.
      rc = ::link(path.c_str(), aside.c_str());
      if (rc == 0 && ::unlink(path.c_str()) != 0) {
        const int why = errno;
        ::unlink(aside.c_str());
        errno = why;
        rc = -1;
      }
    }
    if (rc == 0) return true;
    if (errno != EEXIST) break;
  }
  error = "cannot set aside the damaged journal " + path.string() + ": " + std::strerror(errno);
  return false;
}

}  // namespace

std::unique_ptr<TRunJournal> TRunJournal::Open(const std::filesystem::path& folder, const std::string& signature,
                                               bool sync, std::string& error, std::string* notice) {
  std::unique_ptr<TRunJournal> owner(new TRunJournal);
  TRunJournal& journal = *owner;
  journal.path_ = folder / kFileName;
  journal.sync_ = sync;
  const std::string header = std::string(kMagic) + "\n" + signature + "\n";

  std::string text;
  bool found = false;
  if (!ReadWhole(journal.path_, text, found, error)) return nullptr;
  if (found) {
    if (!HeaderWhole(text)) {
      // Its header was never written whole, so no note follows it and nothing of it is known to be
      // finished; kept aside rather than removed, in case someone wants to see what it was.
      std::filesystem::path aside;
      if (!SetAside(journal.path_, aside, error)) return nullptr;
      if (notice)
        *notice = "the journal " + journal.path_.string() + " was damaged (no journal header); it was set aside as " +
                  aside.string() + " and this run starts afresh";
      text.clear();
    } else if (text.compare(0, header.size(), header) != 0) {
      error = "an interrupted in-place run with other settings left " + journal.path_.string() +
              "; finish it with its own settings, or remove that file to start anew";
      return nullptr;
    }
    // Notes after the header; a note cut short by the interruption is ignored.
    size_t at = header.size();
    while (at < text.size()) {
      uint64_t dev = 0, ino = 0;
      size_t length = 0;
      int used = 0;
      if (std::sscanf(text.c_str() + at, "%lu %lu %zu%n", &dev, &ino, &length, &used) != 3 || used <= 0) break;
      at += static_cast<size_t>(used);
      if (at >= text.size() || text[at] != ' ') break;
      ++at;
      if (length > text.size() - at || at + length >= text.size() || text[at + length] != '\n') break;
      journal.finished_[text.substr(at, length)] = {dev, ino};
      at += length + 1;
    }
  }

  journal.fd_ = ::open(journal.path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (journal.fd_ < 0) {
    error = "cannot write the journal " + journal.path_.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(journal.fd_, &st) == 0 && st.st_size == 0 && !WriteAll(journal.fd_, header)) {
    error = "cannot write the journal " + journal.path_.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  if (sync) ::fsync(journal.fd_);
  return owner;
}

TRunJournal::~TRunJournal() {
  if (fd_ >= 0) ::close(fd_);
}

bool TRunJournal::Finished(const std::string& source, const std::string& target) const {
  const auto it = finished_.find(source);
  if (it == finished_.end()) return false;
  struct stat st {};
  return ::stat(target.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == it->second.dev &&
         static_cast<uint64_t>(st.st_ino) == it->second.ino;
}

bool TRunJournal::WrittenEarlier(const std::string& path) const {
  struct stat st {};
  if (finished_.empty() || ::stat(path.c_str(), &st) != 0) return false;
  for (const auto& [source, file] : finished_)
    if (file.dev == static_cast<uint64_t>(st.st_dev) && file.ino == static_cast<uint64_t>(st.st_ino)) return true;
  return false;
}

void TRunJournal::NoteReplacing(int fd, const std::string& source) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::runtime_error("journal: " + std::string(std::strerror(errno)));
  const std::string line = NoteLine(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), source);
  std::lock_guard lock(mutex_);
  // One write per note: with O_APPEND the notes of several workers never interleave.
  if (!WriteAll(fd_, line) || (sync_ && ::fdatasync(fd_) != 0))
    throw std::runtime_error("cannot write the journal " + path_.string() + ": " + std::strerror(errno));
}

void TRunJournal::Complete() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

}  // namespace qv
