#pragma once
// Byte streams for the codecs: a file (opened shared for reading, or created) and a memory block.
// Short reads return what was there; the codecs decide what a short read means.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace qv::sys {

class Stream {
 public:
  virtual ~Stream() = default;
  // Reads up to dest.size() bytes at the position; returns the count read (0 at the end or on error).
  virtual int64_t Read(std::span<uint8_t> dest) = 0;
  // Writes all bytes or returns false.
  virtual bool Write(std::span<const uint8_t> src) = 0;
  virtual int64_t Position() const = 0;
  // Moves to an absolute position (clamped at 0; a position past the end reads nothing).
  virtual void Seek(int64_t position) = 0;
  virtual int64_t Size() const = 0;

  // True when exactly dest.size() bytes were read.
  bool ReadExact(std::span<uint8_t> dest) { return Read(dest) == static_cast<int64_t>(dest.size()); }
  int64_t Remaining() const { return Size() - Position(); }
};

class FileStream final : public Stream {
 public:
  // Null when the file cannot be opened / created.
  static std::unique_ptr<FileStream> OpenRead(const std::filesystem::path& path);
  static std::unique_ptr<FileStream> Create(const std::filesystem::path& path);
  // A new file with a unique name "<folder>/<prefix>XXXXXXXX", created exclusively with the
  // permission bits `mode` less the umask (the usual 0666 by default); its name goes to *created.
  // A file that will take the place of a private one is born private: it is never readable by more
  // people than `mode` allows, not even for the moment before it is finished.
  static std::unique_ptr<FileStream> CreateUnique(const std::filesystem::path& folder, std::string_view prefix,
                                                  std::filesystem::path* created, unsigned mode = 0666);
  ~FileStream() override;

  int64_t Read(std::span<uint8_t> dest) override;
  bool Write(std::span<const uint8_t> src) override;
  int64_t Position() const override { return pos_; }
  void Seek(int64_t position) override { pos_ = position < 0 ? 0 : position; }
  int64_t Size() const override;
  // Flushes to the disk; false when the data could not be written.
  bool Sync();
  int Descriptor() const { return fd_; }
  // The system's error number of the first write that failed (0: none did).
  int WriteError() const { return write_error_; }

 private:
  explicit FileStream(int fd) : fd_(fd) {}
  // Readers ask for a few bytes or a row at a time: reads smaller than the read-ahead block are
  // served from one block of the file, read whole.
  static constexpr size_t kReadAhead = size_t(256) << 10;
  int fd_;
  int write_error_ = 0;
  int64_t pos_ = 0;
  std::vector<uint8_t> ahead_;
  int64_t ahead_at_ = 0;   // file offset of ahead_[0]
  size_t ahead_len_ = 0;   // valid bytes in ahead_
};

class MemoryStream final : public Stream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
  MemoryStream(std::span<const uint8_t> data) : data_(data.begin(), data.end()) {}

  int64_t Read(std::span<uint8_t> dest) override;
  bool Write(std::span<const uint8_t> src) override;
  int64_t Position() const override { return pos_; }
  void Seek(int64_t position) override { pos_ = position < 0 ? 0 : position; }
  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }

  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t>& Data() { return data_; }

 private:
  std::vector<uint8_t> data_;
  int64_t pos_ = 0;
};

}  // namespace qv::sys
