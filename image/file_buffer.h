#pragma once
// The temporary-file store behind file-located image buffers: the file, and the blocks of it that
// are currently mapped into memory (read on mapping, written back on unmapping).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sys/temp_file.h"

namespace qv {

// Access bits of a mapped block (and of TQvBaseBitmap::RowAccess).
inline constexpr uint8_t kAccessRead = 1;
inline constexpr uint8_t kAccessWrite = 2;
inline constexpr uint8_t kAccessReadWrite = 3;

// Process-wide folder for temporary files; empty means the system's temporary folder.
extern std::string TempFolderSetting;

class TQvFileBuffer {
 public:
  TQvFileBuffer() = default;
  TQvFileBuffer(const TQvFileBuffer&) = delete;
  TQvFileBuffer& operator=(const TQvFileBuffer&) = delete;
  ~TQvFileBuffer() { Close(); }

  // Makes a new temporary file of exactly `size` bytes (closing any previous one). With an empty
  // folder the process-wide setting or the system's temporary folder is used. False on failure.
  // Throws std::runtime_error("Cannot Create Directory") when the folder name ends up empty.
  bool Create(int64_t size, const std::filesystem::path& folder = {});

  bool IsOpen() const { return file_.has_value(); }
  int64_t Size() const { return size_; }
  std::filesystem::path FileName() const { return file_ ? file_->Path() : std::filesystem::path(); }

  // A block of `length` bytes for the file range at `offset`; filled from the file when `access`
  // has the read bit. The block stays valid until it is unmapped.
  uint8_t* Map(uint8_t access, int64_t length, int64_t offset);
  // Writes the block back when it was mapped with the write bit, then frees it.
  void Unmap(const uint8_t* block);
  void UnmapAll();
  // Unmaps everything, closes and deletes the file.
  void Close();

  // Copies `length` bytes at `offset` into the same range of another store. A whole-file copy goes
  // straight between the two kept descriptors.
  bool CopyTo(TQvFileBuffer& other, int64_t length, int64_t offset);

  // Direct transfers, for paging one row at a time without a mapped block.
  bool ReadAt(uint8_t* dest, int64_t length, int64_t offset) const;
  bool WriteAt(const uint8_t* src, int64_t length, int64_t offset);
  bool WriteGatherAt(std::span<const std::span<const uint8_t>> pieces, int64_t offset);

 private:
  struct Mapped {
    int64_t offset;
    int64_t length;
    std::unique_ptr<uint8_t[]> block;
    uint8_t access;
  };
  std::optional<sys::TempFile> file_;
  int64_t size_ = 0;
  std::vector<Mapped> mapped_;
};

}  // namespace qv
