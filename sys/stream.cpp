/*
 * Implements the two byte streams: FileStream over a descriptor it owns, and MemoryStream over a
 * vector. FileStream keeps its own position pos_ and hands it as the explicit offset to
 * ReadFullyAt and WriteFullyAt, so Seek only sets pos_. Small reads are served from a read-ahead
 * block, which Write discards. A failed write's errno is kept for WriteError. MemoryStream grows
 * its vector when a write runs past its end.
 */
#include "sys/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/fd_io.h"

namespace qv::sys {

std::unique_ptr<FileStream> FileStream::OpenRead(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO put where a photo was cannot hang the open itself.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st {};
  // Only regular files: a FIFO or a device would block or never end.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, so make_unique cannot reach it and the object is built with new.
  return std::unique_ptr<FileStream>(new FileStream(fd));
}

std::unique_ptr<FileStream> FileStream::Create(const std::filesystem::path& path) {
  // O_TRUNC empties a file already at the path; 0666 is reduced by the umask.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FileStream>(new FileStream(fd));
}

std::unique_ptr<FileStream> FileStream::CreateUnique(const std::filesystem::path& folder, std::string_view prefix,
                                                     std::filesystem::path* created, unsigned mode) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(prefix);
    uint64_t r = (uint64_t(rd()) << 32) | rd();
    // Ten base-36 characters from the low digits of 64 random bits. For example, r = 37 gives '1'
    // (37 % 36), then '1' (1 % 36), then eight '0' once r is 0.
    for (int i = 0; i < 10; ++i, r /= 36) name += kDigits[r % 36];
    std::filesystem::path path = folder / name;
    // O_EXCL makes the open fail with EEXIST when the name is taken, so a success is always a new
    // file; mode & 0777 keeps only the permission bits.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode & 0777));
    if (fd >= 0) {
      if (created) *created = path;
      return std::unique_ptr<FileStream>(new FileStream(fd));
    }
    // Only a name clash is worth another try: a missing folder or a refused permission would fail
    // the same way under any name.
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

FileStream::~FileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t FileStream::Read(std::span<uint8_t> dest) {
  size_t done = 0;
  while (done < dest.size()) {
    const int64_t at = pos_ + static_cast<int64_t>(done);
    // The position lies inside the bytes read ahead, so they are copied and the loop goes on at
    // the block's end.
    if (at >= ahead_at_ && at < ahead_at_ + static_cast<int64_t>(ahead_len_)) {
      const size_t from = static_cast<size_t>(at - ahead_at_);
      const size_t n = std::min(dest.size() - done, ahead_len_ - from);
      std::memcpy(dest.data() + done, ahead_.data() + from, n);
      done += n;
      continue;
    }
    const size_t want = dest.size() - done;
    // A large remainder goes straight from the file into dest; a short result there means the end
    // or an error, so the loop stops.
    if (want >= kReadAhead) {
      done += ReadFullyAt(fd_, dest.subspan(done), at);
      break;
    }
    // The block is allocated on the first small read only.
    if (ahead_.size() != kReadAhead) ahead_.resize(kReadAhead);
    ahead_at_ = at;
    ahead_len_ = ReadFullyAt(fd_, ahead_, at);
    // For example, a 100-byte file with pos 90 and a 20-byte read: the block at 90 holds 10 bytes,
    // they are copied, the refill at 100 returns 0 and Read returns 10.
    if (ahead_len_ == 0) break;  // the end of the file
  }
  pos_ += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

bool FileStream::Write(std::span<const uint8_t> src) {
  ahead_len_ = 0;  // what was read ahead may be what is written now
  const size_t done = WriteFullyAt(fd_, src, pos_);
  pos_ += static_cast<int64_t>(done);
  // Only the first failure is kept; a short write that left errno at 0 is recorded as EIO.
  if (done != src.size() && write_error_ == 0) write_error_ = errno ? errno : EIO;
  return done == src.size();
}

int64_t FileStream::Size() const {
  struct stat st {};
  // A failed fstat reports size 0.
  if (::fstat(fd_, &st) != 0) return 0;
  return st.st_size;
}

bool FileStream::Sync() { return ::fsync(fd_) == 0; }

int64_t MemoryStream::Read(std::span<uint8_t> dest) {
  // Seek may put the position past the end, where nothing is read.
  if (pos_ >= Size() || dest.empty()) return 0;
  int64_t n = std::min<int64_t>(static_cast<int64_t>(dest.size()), Size() - pos_);
  std::memcpy(dest.data(), data_.data() + pos_, static_cast<size_t>(n));
  pos_ += n;
  return n;
}

bool MemoryStream::Write(std::span<const uint8_t> src) {
  if (src.empty()) return true;
  const int64_t end = pos_ + static_cast<int64_t>(src.size());
  // A write after a Seek past the end leaves zeros in the gap: with size 4, pos 10 and 2 bytes
  // written, the size becomes 12 and bytes 4 to 9 are zero.
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::copy(src.begin(), src.end(), data_.begin() + pos_);
  pos_ = end;
  return true;
}

}  // namespace qv::sys
