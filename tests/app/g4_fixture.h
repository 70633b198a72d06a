#pragma once
// All-white bilevel TIFF files of any size, made in a few bytes: photos whose header promises
// gigabytes of pixels while the file holds kilobytes.
//
// In CCITT Group 4 each row is coded against the row above it; an all-white row against an
// all-white reference row is a single "vertical 0" code, the bit 1. The strip is padded with zero
// bytes up to the least data the TIFF reader accepts for the image's size (it refuses a header that
// promises more than 8192 pixel bytes per stored byte, or more than 8 rows per byte).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qv::test {

inline std::vector<uint8_t> AllWhiteG4Tiff(uint32_t width, uint32_t height) {
  std::vector<uint8_t> strip((uint64_t(height) + 7) / 8, 0);
  for (uint32_t y = 0; y < height; ++y) strip[y / 8] |= uint8_t(0x80u >> (y % 8));
  // End of facsimile block: two end-of-line codes (eleven 0 bits and a 1, twice).
  const uint64_t eofb_at = height;
  strip.resize((eofb_at + 24 + 7) / 8, 0);
  for (uint64_t bit : {eofb_at + 11, eofb_at + 23}) strip[bit / 8] |= uint8_t(0x80u >> (bit % 8));
  const uint64_t row_bytes = (uint64_t(width) + 7) / 8;
  const uint64_t least = std::max((uint64_t(height) + 7) / 8, (row_bytes * height + 8191) / 8192);
  if (strip.size() < least) strip.resize(least, 0);

  std::vector<uint8_t> f;
  auto u16 = [&](uint32_t v) {
    f.push_back(uint8_t(v));
    f.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  constexpr uint16_t kShort = 3, kLong = 4;
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  constexpr uint32_t kEntries = 10;
  const uint32_t data_at = 8 + 2 + kEntries * 12 + 4;
  const Entry entries[kEntries] = {
      {256, kLong, width},          // ImageWidth
      {257, kLong, height},         // ImageLength
      {258, kShort, 1},             // BitsPerSample
      {259, kShort, 4},             // Compression: CCITT Group 4
      {262, kShort, 0},             // Photometric: WhiteIsZero
      {273, kLong, data_at},        // StripOffsets
      {277, kShort, 1},             // SamplesPerPixel
      {278, kLong, height},         // RowsPerStrip: one strip
      {279, kLong, uint32_t(strip.size())},  // StripByteCounts
      {293, kLong, 0},              // T6Options
  };
  f.insert(f.end(), {'I', 'I', 42, 0});
  u32(8);
  u16(kEntries);
  for (const Entry& e : entries) {
    u16(e.tag);
    u16(e.type);
    u32(1);
    if (e.type == kShort) {
      u16(e.value);
      u16(0);
    } else {
      u32(e.value);
    }
  }
  u32(0);  // no next directory
  f.insert(f.end(), strip.begin(), strip.end());
  return f;
}

inline void WriteAllWhiteG4Tiff(const std::filesystem::path& file, uint32_t width, uint32_t height) {
  const std::vector<uint8_t> bytes = AllWhiteG4Tiff(width, height);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace qv::test
