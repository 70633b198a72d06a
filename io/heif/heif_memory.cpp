#include "io/heif/heif_memory.h"

#include <algorithm>

namespace qv {

namespace {
constexpr uint64_t kLibraryBytes = 2 << 20;
}

TDecodeMemory HeifDecodeMemory(const TIOParamsVals& h, const TDecodeAsk& ask) {
  TDecodeMemory m;
  m.width = h.Width;
  m.height = h.Height;
  const uint64_t pixels = MulBytes(uint64_t(std::max(h.Width, 0)), uint64_t(std::max(h.Height, 0)));
  const uint64_t sample = h.BitsPerSample > 8 ? 2 : 1;
  const bool alpha = h.SamplesPerPixel == 4;
  const uint64_t file = ask.fileBytes ? ask.fileBytes : MulBytes(pixels, 4);
  // Planes: 4:4:4 at worst, twice (the codec's picture and libheif's), and the alpha plane.
  const uint64_t planes = MulBytes(MulBytes(pixels, sample), alpha ? 8 : 6);
  const uint64_t interleaved = MulBytes(MulBytes(pixels, sample), alpha ? 4 : 3);
  m.readerBytes = AddBytes(AddBytes(file, planes), AddBytes(MulBytes(interleaved, 2), kLibraryBytes));
  return m;
}

}  // namespace qv
