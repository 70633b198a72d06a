// Feeds arbitrary bytes to the fax row decoders, a strip's worth of rows at a time. Input: 3 bytes
// of parameters (coding, fill order, row width), then the strip.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "io/tiff/ccitt_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const int coding = data[0] & 3;  // 0 modified Huffman, 1 T.4 1-D, 2 2-D, 3 2-D with byte-aligned EOLs
  const std::uint32_t fill_order = (data[0] & 4) ? 2 : 1;
  const std::uint32_t width = (data[1] | (data[2] << 8)) & 0xFFF;  // 0..4095
  const std::span<const std::uint8_t> strip(data + 3, size - 3);
  const std::uint64_t limit = std::uint64_t{strip.size()} * 8;

  std::vector<std::uint8_t> row((width + 7) / 8);
  qv::TFaxReference ref;
  std::size_t byte_pos = 0;
  std::uint64_t bit_pos = 0;
  for (int r = 0; r < 2048; ++r) {
    if (coding == 0) {
      if (byte_pos >= strip.size()) break;
      const std::size_t used = qv::DecodeModifiedHuffmanRow(row, strip.subspan(byte_pos), width, fill_order);
      if (used > strip.size() - byte_pos) __builtin_trap();
      if (used == 0) break;
      byte_pos += used;
    } else {
      const std::uint64_t next =
          coding == 1 ? qv::DecodeFaxRow1D(row, strip, width, fill_order, bit_pos)
                      : qv::DecodeFaxRow2D(row, strip, coding == 3, fill_order, bit_pos, ref, width);
      if (next > limit) __builtin_trap();
      if (next == bit_pos) break;  // nothing left that the decoder can use
      bit_pos = next;
    }
    // Padding bits past the width stay white.
    if (width % 8 != 0) {
      const auto padding = static_cast<std::uint8_t>(0xFF >> (width % 8));
      if ((row.back() & padding) != padding) __builtin_trap();
    }
  }
  return 0;
}
