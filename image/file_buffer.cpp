/*
 * Implements the temporary-file store. Create picks a folder (the argument, then
 * TempFolderSetting, then the system temporary folder), creates the file and sizes it. Map gives
 * out heap blocks that copy a file range, filled from the file when the read bit is set; Unmap
 * writes a block back when the write bit is set. Close and CopyTo unmap everything first, so
 * pending block writes reach the file before it is deleted or copied. ReadAt, WriteAt and
 * WriteGatherAt move bytes directly, without a block.
 */
#include "image/file_buffer.h"

#include <algorithm>
#include <stdexcept>

#include "sys/folders.h"

namespace qv {

std::string TempFolderSetting;

namespace {
// Every temporary file of the image model carries this prefix, so stray ones are easy to spot.
constexpr const char* kTempPrefix = "qvb";
}  // namespace

bool TQvFileBuffer::Create(int64_t size, const std::filesystem::path& folder) {
  // Closing first writes back and drops any blocks of a previous file; if a later step fails, the
  // store is left closed.
  Close();
  std::filesystem::path dir = folder;
  if (dir.empty()) dir = TempFolderSetting.empty() ? sys::SystemTempFolder() : std::filesystem::path(TempFolderSetting);
  if (dir.empty()) throw std::runtime_error("Cannot Create Directory");
  if (!sys::EnsureFolderChain(dir)) return false;
  auto file = sys::TempFile::Create(dir, kTempPrefix);
  // A failed creation or resize leaves file_ empty, so IsOpen stays false.
  if (!file || !file->Resize(size)) return false;
  file_ = std::move(file);
  size_ = size;
  return true;
}

uint8_t* TQvFileBuffer::Map(uint8_t access, int64_t length, int64_t offset) {
  if (length < 0) return nullptr;
  // The block is value-initialised, so it starts zero-filled when the read bit is missing or no
  // file is open.
  Mapped m{offset, length, std::make_unique<uint8_t[]>(static_cast<size_t>(length)), access};
  if ((access & kAccessRead) && file_) ReadAt(m.block.get(), length, offset);
  uint8_t* p = m.block.get();
  mapped_.push_back(std::move(m));
  return p;
}

void TQvFileBuffer::Unmap(const uint8_t* block) {
  // Blocks are found by address; an address that was never mapped, or was already unmapped, is
  // ignored.
  auto it = std::find_if(mapped_.begin(), mapped_.end(), [&](const Mapped& m) { return m.block.get() == block; });
  if (it == mapped_.end()) return;
  if ((it->access & kAccessWrite) && file_) WriteAt(it->block.get(), it->length, it->offset);
  mapped_.erase(it);
}

void TQvFileBuffer::UnmapAll() {
  while (!mapped_.empty()) Unmap(mapped_.front().block.get());
}

void TQvFileBuffer::Close() {
  UnmapAll();
  file_.reset();
  size_ = 0;
}

bool TQvFileBuffer::CopyTo(TQvFileBuffer& other, int64_t length, int64_t offset) {
  if (!file_ || !other.file_ || length < 0 || offset < 0) return false;
  // Both stores are unmapped first, so bytes still held in blocks are in the files before copying.
  UnmapAll();
  other.UnmapAll();
  // Only a copy of the exact whole source takes the direct path, and the target then takes the
  // source's size.
  if (offset == 0 && length == size_) {
    if (!other.file_->CopyContentFrom(*file_)) return false;
    other.size_ = size_;
    return true;
  }
  // Partial copies go through a buffer of at most 1 MiB: 3,000,000 bytes pass as 1,048,576 +
  // 1,048,576 + 902,848. Length 0 skips the loop and returns true.
  std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(length, 1 << 20)));
  for (int64_t done = 0; done < length;) {
    int64_t n = std::min<int64_t>(length - done, static_cast<int64_t>(block.size()));
    // Stops at the first failed read or write; bytes copied before that stay in the target.
    if (!ReadAt(block.data(), n, offset + done) || !other.WriteAt(block.data(), n, offset + done)) return false;
    done += n;
  }
  return true;
}

bool TQvFileBuffer::ReadAt(uint8_t* dest, int64_t length, int64_t offset) const {
  if (!file_) return false;
  return file_->ReadAt(std::span<uint8_t>(dest, static_cast<size_t>(length)), offset);
}

bool TQvFileBuffer::WriteAt(const uint8_t* src, int64_t length, int64_t offset) {
  if (!file_) return false;
  return file_->WriteAt(std::span<const uint8_t>(src, static_cast<size_t>(length)), offset);
}

bool TQvFileBuffer::WriteGatherAt(std::span<const std::span<const uint8_t>> pieces, int64_t offset) {
  if (!file_) return false;
  return file_->WriteGatherAt(pieces, offset);
}

}  // namespace qv
