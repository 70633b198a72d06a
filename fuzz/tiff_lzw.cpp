// Feeds arbitrary bytes to the TIFF LZW row decoder, then pushes the rows through the predictor
// and the same bytes through the PackBits row decoder. Input: 2 bytes of parameters (row size,
// predictor layout), then the chunk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "io/tiff/lzw_decoder.h"
#include "io/tiff/packbits.h"
#include "io/tiff/predictor.h"

namespace {

void Touch(const std::uint8_t* p, std::size_t n) {
  volatile std::uint8_t sink = 0;
  for (std::size_t i = 0; i < n; ++i) sink = sink ^ p[i];
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t row_bytes = 1 + ((data[0] | (data[1] << 8)) & 0x7FF);  // 1..2048
  const std::uint32_t bits = (data[1] & 0x80) ? 16 : 8;
  const std::uint32_t samples = 1 + ((data[1] >> 3) & 3);
  const std::span<const std::uint8_t> chunk(data + 2, size - 2);

  std::unique_ptr<qv::TTiffLzwState> state;
  std::vector<std::uint8_t> row(row_bytes);
  for (int call = 0; call < 4096; ++call) {
    const std::uint8_t* decoded = qv::DecodeTiffLzwRow(chunk, static_cast<std::int32_t>(row_bytes), state);
    if (decoded == nullptr) break;
    Touch(decoded, row_bytes);
    row.assign(decoded, decoded + row_bytes);
    qv::UndoHorizontalPredictor(row, row_bytes, bits, samples, (data[0] & 1) != 0);
    // Stop once the codes are used up and no surplus is waiting.
    if (state->BitPos + state->CodeWidth > std::uint64_t{chunk.size()} * 8 && state->Pending <= row_bytes) break;
  }
  qv::DecodeTiffLzwRow({}, 0, state);
  if (state) __builtin_trap();

  std::size_t position = 0;
  while (position < chunk.size()) {
    const std::size_t before = position;
    qv::DecodePackBitsRow(chunk, position, row);
    if (position <= before || position > chunk.size()) __builtin_trap();
  }
  return 0;
}
