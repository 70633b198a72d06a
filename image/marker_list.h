#pragma once
// TQvMarkerList: the raw JPEG application and comment markers of the last JPEG read, in file
// order, so that a save can write them back. Each entry holds the marker code and the payload
// without the code and without the 2-byte length field.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

class TQvMarkerList {
 public:
  // An entry's length is a 16-bit number.
  static constexpr size_t kMaxLength = 65535;

  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  // Index accessors throw std::out_of_range for an index outside 0..Count−1.
  uint8_t CodeAt(int32_t i) const;
  const uint8_t* DataAt(int32_t i) const;  // null for an empty entry
  uint16_t LengthAt(int32_t i) const;
  std::span<const uint8_t> BytesAt(int32_t i) const;

  // Index of the first entry with this code, or −1.
  int32_t FindCode(uint8_t code) const;

  // Copies the bytes into a new last entry and returns its index. The span form throws
  // std::length_error for more than kMaxLength bytes (a 16-bit length cannot describe them).
  int32_t Append(uint8_t code, std::span<const uint8_t> data);
  int32_t Append(uint8_t code, const uint8_t* data, uint16_t length);
  // Gives entry i the new code and a copy of the new bytes.
  void Replace(int32_t i, uint8_t code, std::span<const uint8_t> data);
  void Replace(int32_t i, uint8_t code, const uint8_t* data, uint16_t length);
  void Remove(int32_t i);
  void Clear() { entries_.clear(); }
  // Nothing for null; otherwise this list becomes a copy of `other`.
  void CopyFrom(const TQvMarkerList* other);

 private:
  struct Entry {
    uint8_t code = 0;
    std::vector<uint8_t> data;
  };
  const Entry& At(int32_t i) const;
  std::vector<Entry> entries_;
};

}  // namespace qv
