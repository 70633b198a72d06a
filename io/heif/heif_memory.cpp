#include "io/heif/heif_memory.h"

#include <algorithm>

namespace qv {

namespace {
constexpr uint64_t kLibraryBytes = 1 << 20;
}

TDecodeMemory HeifDecodeMemory(const TIOParamsVals& h, const TDecodeAsk& ask) {
  TDecodeMemory m;
  m.width = h.Width;
  m.height = h.Height;
  const uint64_t pixels = MulBytes(uint64_t(std::max(h.Width, 0)), uint64_t(std::max(h.Height, 0)));
  const uint64_t samples = MulBytes(pixels, h.BitsPerSample > 8 ? 2 : 1);
  const bool alpha = h.SamplesPerPixel == 4;
  const uint64_t file = ask.fileBytes ? ask.fileBytes : MulBytes(pixels, 4);
  // The header does not say how the chroma is sampled: planes are counted at 4:4:4, three samples
  // a pixel, and a byte more for the codec's per-block data. Decoding, the codec holds the
  // picture it decodes and the one before; converting, libheif holds the (turned) planes, their
  // 4:4:4 form and the interleaved picture. The file is held once: libheif reads it through our
  // stream, and keeps the coded data of its items.
  const uint64_t planes = MulBytes(samples, alpha ? 4 : 3);
  const uint64_t decoding = AddBytes(MulBytes(planes, 2), pixels);
  const uint64_t converting = AddBytes(MulBytes(planes, 2), MulBytes(samples, alpha ? 4 : 3));
  m.readerBytes = AddBytes(AddBytes(file, std::max(decoding, converting)), kLibraryBytes);
  return m;
}

}  // namespace qv
