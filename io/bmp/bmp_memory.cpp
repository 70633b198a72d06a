/*
 * Sums the memory the BMP reader holds for one picture from its header; negative widths and
 * heights count as zero.
 */
#include "io/bmp/bmp_memory.h"

#include <algorithm>

namespace qv {

TDecodeMemory BmpDecodeMemory(const TIOParamsVals& h, const TDecodeAsk& ask) {
  TDecodeMemory m;
  m.width = h.Width;
  m.height = h.Height;
  const uint64_t w = uint64_t(std::max(h.Width, 0)), ht = uint64_t(std::max(h.Height, 0));
  m.bilevel = h.BitsPerSample == 1 && h.SamplesPerPixel == 1;
  const uint64_t sampleBits = MulBytes(uint64_t(std::max(h.BitsPerSample, 1)), uint64_t(std::max(h.SamplesPerPixel, 1)));
  const uint64_t packedRow = PictureRowBytes(w, sampleBits);
  // Compressed data is held whole: the file's bytes when known, else the packed row bytes times
  // the height.
  if (h.BmpCompression != 0) m.readerBytes = ask.fileBytes ? ask.fileBytes : MulBytes(packedRow, ht);
  // Row scratch, the palette and the read buffer.
  m.readerBytes = AddBytes(m.readerBytes, AddBytes(MulBytes(packedRow, 4), 256 << 10));
  if (h.SamplesPerPixel == 2 || h.SamplesPerPixel == 4) m.alphaPlane = true;
  // Read as rows: one band plus one stored row, and an output row of 3 bytes per pixel.
  if (ask.rows) m.readerBytes = AddBytes(m.readerBytes, AddBytes(uint64_t(kBmpRowBandBytes) + packedRow, MulBytes(w, 3)));
  return m;
}

}  // namespace qv
