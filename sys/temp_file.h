#pragma once
// A temporary file that belongs to one owner: created with mkstemp (owner-only permissions, no name
// race), addressed through its kept descriptor, and removed when the owner lets go of it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace qv::sys {

class TempFile {
 public:
  // Makes "<folder>/<prefix>XXXXXX". Returns nothing when the folder is missing or not writable.
  static std::optional<TempFile> Create(const std::filesystem::path& folder, std::string_view prefix);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& Path() const { return path_; }
  int Descriptor() const { return fd_; }

  bool Resize(int64_t size);
  int64_t Size() const;
  // Whole transfers or failure: a short read past the end fills nothing and returns false.
  bool ReadAt(std::span<uint8_t> dest, int64_t offset) const;
  bool WriteAt(std::span<const uint8_t> src, int64_t offset);
  // Writes the pieces one after another from `offset`, with as few system calls as the system allows
  // (rows of an image that lie in memory in another order go out without being copied together).
  bool WriteGatherAt(std::span<const std::span<const uint8_t>> pieces, int64_t offset);
  // Replaces this file's whole content with a copy of another's, through the kept descriptors.
  bool CopyContentFrom(const TempFile& other);

 private:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  void Release();

  int fd_ = -1;
  std::filesystem::path path_;
};

}  // namespace qv::sys
