/*
 * Implements TempFile. mkostemp creates and opens the file, and the object then owns both its
 * descriptor and its name until Release closes the one and removes the other. Moves hand both over
 * and leave the source with -1, so exactly one object cleans up. All I/O goes through the
 * descriptor at explicit offsets. WriteGatherAt sends pieces with pwritev in batches and falls
 * back to WriteAt after a short write. CopyContentFrom sets the target's length first and then
 * copies in blocks of at most 1 MiB.
 */
#include "sys/temp_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "sys/fd_io.h"

namespace qv::sys {

std::optional<TempFile> TempFile::Create(const std::filesystem::path& folder, std::string_view prefix) {
  // mkostemp replaces the trailing six X in place, so the pattern is copied into a writable,
  // null-terminated buffer.
  std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  int fd = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // buf now holds the name mkostemp chose.
  return TempFile(fd, std::filesystem::path(buf.data()));
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file this object held is closed and removed before it takes over the other's.
    Release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

TempFile::~TempFile() { Release(); }

void TempFile::Release() {
  if (fd_ >= 0) {
    ::close(fd_);
    std::error_code ec;
    // A removal that fails is ignored; the descriptor is already closed.
    std::filesystem::remove(path_, ec);
    // With fd_ at -1 a second Release, for example from the destructor after a move assignment,
    // does nothing.
    fd_ = -1;
  }
}

bool TempFile::Resize(int64_t size) {
  // A released file or a negative size fails without a system call.
  if (fd_ < 0 || size < 0) return false;
  return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

int64_t TempFile::Size() const {
  struct stat st {};
  // -1 tells a failure apart from an empty file.
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return st.st_size;
}

bool TempFile::ReadAt(std::span<uint8_t> dest, int64_t offset) const {
  return ReadFullyAt(fd_, dest, offset) == dest.size();
}

bool TempFile::WriteAt(std::span<const uint8_t> src, int64_t offset) {
  return WriteFullyAt(fd_, src, offset) == src.size();
}

bool TempFile::WriteGatherAt(std::span<const std::span<const uint8_t>> pieces, int64_t offset) {
  // pwritev accepts at most IOV_MAX vectors; the 1024 cap bounds the array on the stack.
  constexpr size_t kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
  iovec iov[kBatch];
  size_t first = 0;
  while (first < pieces.size()) {
    const size_t count = std::min(kBatch, pieces.size() - first);
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
      iov[i].iov_base = const_cast<uint8_t*>(pieces[first + i].data());
      iov[i].iov_len = pieces[first + i].size();
      total += pieces[first + i].size();
    }
    ssize_t n;
    do {
      n = ::pwritev(fd_, iov, static_cast<int>(count), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    // The pieces are walked past the n bytes already written. For example, pieces of 4, 4 and 4
    // bytes with n = 6: the first is skipped, the second is written from its byte 2 at offset + 6,
    // and the third whole at offset + 8.
    if (static_cast<size_t>(n) < total) {
      // A short write: the rest of this batch piece by piece from where it stopped.
      size_t skip = static_cast<size_t>(n);
      int64_t pos = offset + n;
      for (size_t i = 0; i < count; ++i) {
        std::span<const uint8_t> piece = pieces[first + i];
        if (skip >= piece.size()) {
          skip -= piece.size();
          continue;
        }
        piece = piece.subspan(skip);
        skip = 0;
        if (!WriteAt(piece, pos)) return false;
        pos += static_cast<int64_t>(piece.size());
      }
    }
    // The whole batch is now on disk, because every short write was completed above or returned
    // false.
    offset += static_cast<int64_t>(total);
    first += count;
  }
  return true;
}

bool TempFile::CopyContentFrom(const TempFile& other) {
  int64_t size = other.Size();
  // Resizing first gives the exact length, so a longer old content is cut off rather than left
  // behind the copy.
  if (size < 0 || !Resize(size)) return false;
  // Blocks of at most 1 MiB; an empty source gives an empty vector and no pass through the loop.
  std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(size, 1 << 20)));
  for (int64_t pos = 0; pos < size;) {
    size_t n = static_cast<size_t>(std::min<int64_t>(size - pos, static_cast<int64_t>(block.size())));
    std::span<uint8_t> chunk(block.data(), n);
    if (!other.ReadAt(chunk, pos) || !WriteAt(chunk, pos)) return false;
    pos += static_cast<int64_t>(n);
  }
  return true;
}

}  // namespace qv::sys
