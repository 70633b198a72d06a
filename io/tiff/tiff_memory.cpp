#include "io/tiff/tiff_memory.h"

#include <algorithm>

namespace qv {

TDecodeMemory TiffDecodeMemory(const TIOParamsVals& h, const TDecodeAsk& ask) {
  TDecodeMemory m;
  m.width = h.Width;
  m.height = h.Height;
  const uint64_t w = uint64_t(std::max(h.Width, 0)), ht = uint64_t(std::max(h.Height, 0));
  m.bilevel = h.BitsPerSample == 1 && h.SamplesPerPixel == 1 && h.TiffPhotometric != 3;
  const uint64_t sampleBits = MulBytes(uint64_t(std::max(h.BitsPerSample, 1)), uint64_t(std::max(h.SamplesPerPixel, 1)));
  const uint64_t packedRow = PictureRowBytes(w, sampleBits);
  // A strip or tile as stored, whatever its compression (separate planes: one of each); without
  // the header's figure, at most the file.
  m.imageBytes = h.TiffLargestChunk > 0 ? MulBytes(uint64_t(h.TiffLargestChunk), h.TiffPlanarConfig == 2 ? 3 : 1)
                  : ask.fileBytes       ? ask.fileBytes
                                        : MulBytes(packedRow, ht);
  m.readerBytes = m.imageBytes;
  // Row scratch of the decoders (raw row, predictor, LZW output) and their tables.
  m.readerBytes = AddBytes(m.readerBytes, AddBytes(MulBytes(packedRow, 4), 1 << 20));
  if (h.SamplesPerPixel == 2 || h.SamplesPerPixel == 4) {
    // The alpha samples go through an 8-bit mask, always in memory, into the alpha plane.
    m.alphaPlane = true;
    m.readerBytes = AddBytes(m.readerBytes, PictureBytes(w, ht, 8));
  }
  if (h.TiffApplyOrientation && h.TiffOrientation() >= 2 && h.TiffOrientation() <= 8) m.pictureCopies = 1;
  if (ask.rows) m.readerBytes = AddBytes(m.readerBytes, MulBytes(w, 3));
  return m;
}

}  // namespace qv
