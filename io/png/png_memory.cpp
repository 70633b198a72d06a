#include "io/png/png_memory.h"

#include <algorithm>

namespace qv {

namespace {
// libpng's structures and read or write buffer, zlib's state (a deflate at level 6 takes about
// 270 kB), and the metadata chunks.
constexpr uint64_t kLibraryBytes = 512 << 10;
}  // namespace

TDecodeMemory PngDecodeMemory(const TIOParamsVals& h, const TDecodeAsk& ask) {
  TDecodeMemory m;
  m.width = h.Width;
  m.height = h.Height;
  const uint64_t w = uint64_t(std::max(h.Width, 0)), ht = uint64_t(std::max(h.Height, 0));
  // Rows as libpng hands them out: colour, with alpha when the file has any (16-bit samples are
  // cut to 8 on the way).
  const uint64_t row = MulBytes(w, 4);
  m.readerBytes = AddBytes(MulBytes(row, h.PngInterlaced && !ask.rows ? ht : 1), kLibraryBytes);
  // libpng's own row, the previous one for the filters, and its transformation buffer.
  m.readerBytes = AddBytes(m.readerBytes, MulBytes(row, 3));
  return m;
}

TEncodeMemory PngEncodeMemory(const TEncodeAsk& ask) {
  const uint64_t row = MulBytes(uint64_t(std::max(ask.width, 0)), ask.gray ? 1 : 3) + 1;
  TEncodeMemory m;
  // Our packed row, libpng's row and previous row, and one row for each of the five filters;
  // zlib's window, hash chains and pending buffer (about 270 kB at level 6).
  m.workBytes = AddBytes(MulBytes(row, 8), 320 << 10);
  // Deflate never grows data by more than a few bytes per 16 kB block.
  m.codedBytes = AddBytes(MulBytes(row, uint64_t(std::max(ask.height, 0))), 64 << 10);
  return m;
}

}  // namespace qv
