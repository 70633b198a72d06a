#include "app/core/run_journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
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

}  // namespace

std::unique_ptr<TRunJournal> TRunJournal::Open(const std::filesystem::path& folder, const std::string& signature,
                                               bool sync, std::string& error) {
  std::unique_ptr<TRunJournal> owner(new TRunJournal);
  TRunJournal& journal = *owner;
  journal.path_ = folder / kFileName;
  journal.sync_ = sync;
  const std::string header = std::string(kMagic) + "\n" + signature + "\n";

  std::ifstream in(journal.path_, std::ios::binary);
  if (in) {
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    if (text.compare(0, header.size(), header) != 0) {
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
  in.close();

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
