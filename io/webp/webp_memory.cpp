#include "io/webp/webp_memory.h"

#include <algorithm>

#include "io/webp/webp_codec.h"

namespace qv {

namespace {
constexpr uint64_t kLibraryBytes = 512 << 10;
}

TDecodeMemory WebPDecodeMemory(const TIOParamsVals& h, const TDecodeAsk& ask) {
  TDecodeMemory m;
  m.width = h.Width;
  m.height = h.Height;
  const uint64_t pixels = MulBytes(uint64_t(std::max(h.Width, 0)), uint64_t(std::max(h.Height, 0)));
  const bool alpha = h.SamplesPerPixel == 4;
  const uint64_t file = ask.fileBytes ? ask.fileBytes : MulBytes(pixels, 4);
  // The header does not tell lossless from lossy: the lossless decoder's ARGB picture is counted.
  m.readerBytes = AddBytes(AddBytes(file, MulBytes(pixels, alpha ? 4 : 3)), AddBytes(MulBytes(pixels, 4), kLibraryBytes));
  return m;
}

TEncodeMemory WebPEncodeMemory(const TEncodeAsk& ask) {
  const uint64_t pixels = MulBytes(uint64_t(std::max(ask.width, 0)), uint64_t(std::max(ask.height, 0)));
  TEncodeMemory m;
  m.tooLarge = ask.width > kWebPMaxSide || ask.height > kWebPMaxSide;
  // Lossy coding rarely passes two bytes a pixel, even at quality 100 on noise.
  m.codedBytes = AddBytes(MulBytes(pixels, 2), 64 << 10);
  // The packed rows (given back once imported), the YUV 4:2:0 planes, the encoder's
  // per-macroblock analysis and token buffers; the coded file in libwebp's memory writer, which
  // doubles as it grows, and, with metadata, twice more as it is assembled with its chunks.
  const uint64_t planes = AddBytes(MulBytes(pixels, 3), pixels + pixels / 2);
  m.workBytes = AddBytes(AddBytes(planes, AddBytes(pixels, kLibraryBytes)), MulBytes(m.codedBytes, 5));
  return m;
}

}  // namespace qv
