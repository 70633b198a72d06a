#include "io/webp/webp_memory.h"

#include <algorithm>

#include "io/webp/webp_codec.h"

namespace qv {

namespace {
// The decoder's and the encoder's own structures, tables and row caches.
constexpr uint64_t kDecoderBytes = 512 << 10;
constexpr uint64_t kEncoderBytes = 192 << 10;
}

TDecodeMemory WebPDecodeMemory(const TIOParamsVals& h, const TDecodeAsk& ask) {
  TDecodeMemory m;
  m.width = h.Width;
  m.height = h.Height;
  const uint64_t pixels = MulBytes(uint64_t(std::max(h.Width, 0)), uint64_t(std::max(h.Height, 0)));
  const bool alpha = h.SamplesPerPixel == 4;
  const uint64_t file = ask.fileBytes ? ask.fileBytes : MulBytes(pixels, 4);
  // The file and libwebp's picture; a lossless image is first decoded into ARGB, a lossy one's
  // alpha into a plane of its own.
  // The decoder's row caches come to a few hundred bytes a column.
  uint64_t decoder = AddBytes(h.WebPLossless ? MulBytes(pixels, 4) : alpha ? pixels : 0,
                              MulBytes(uint64_t(std::max(h.Width, 0)), 192));
  m.readerBytes = AddBytes(AddBytes(file, MulBytes(pixels, alpha ? 4 : 3)), AddBytes(decoder, kDecoderBytes));
  return m;
}

TEncodeMemory WebPEncodeMemory(const TEncodeAsk& ask) {
  const uint64_t pixels = MulBytes(uint64_t(std::max(ask.width, 0)), uint64_t(std::max(ask.height, 0)));
  TEncodeMemory m;
  m.tooLarge = ask.width > kWebPMaxSide || ask.height > kWebPMaxSide;
  // Coded data of a grainy photo: about 0.65 bytes a pixel at quality 100, 0.5 at 95, less below.
  const uint64_t perHundredPixels = ask.quality >= 98 ? 100 : ask.quality >= 93 ? 80 : ask.quality >= 85 ? 60 : 45;
  m.codedBytes = AddBytes(pixels / 100 * perHundredPixels, 64 << 10);
  // The packed rows, given back once libwebp has its YUV 4:2:0 planes; then beside the planes the
  // encoder's tokens (at most one of two bytes for each of the 384 coefficients of a 16 × 16
  // macroblock) and the coded file in its memory writer, which doubles as it grows (the old block
  // and the new one at once), and twice more as it is assembled with metadata chunks.
  const uint64_t planes = pixels + pixels / 2;
  const uint64_t importing = AddBytes(MulBytes(pixels, 3), planes);
  const uint64_t coding =
      AddBytes(AddBytes(planes, MulBytes(pixels, 3)), MulBytes(m.codedBytes, ask.metadata ? 5 : 3));
  m.workBytes = AddBytes(std::max(importing, coding), kEncoderBytes);
  return m;
}

}  // namespace qv
