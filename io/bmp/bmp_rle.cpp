#include "io/bmp/bmp_rle.h"

namespace qv {

void DecodeBmpRle(std::span<const uint8_t> data, int bitsPerPixel, const std::array<TRGB, 256>* colours,
                  bool topDown, TQvBitmap& bitmap, const TProgressRec& progress) {
  const int32_t width = bitmap.Width();
  const int32_t height = bitmap.Height();
  if (!bitmap.HasPixels()) return;
  const bool fourBit = bitsPerPixel == 4;

  // y counts stored rows from the first (height − 1) down to 0; x counts pixels from the left.
  // x only grows with the data (at most 255 per command), so 64 bits never overflow.
  int64_t y = height - 1;
  int64_t x = 0;
  uint8_t* row = nullptr;  // the row of `rowOf`; a file-located buffer keeps only the last one valid
  int64_t rowOf = -1;

  auto put = [&](uint8_t index) {
    const int64_t column = x++;
    // Encoders code whole padded rows (ImageMagick writes 72 pixels for a 70-pixel row): what lies
    // past the right edge is padding, and piling it into the last column would paint over the
    // image's real last column.
    if (column >= width) return;
    if (rowOf != y) {
      row = bitmap.RowPointer(static_cast<int32_t>(topDown ? height - 1 - y : y));
      rowOf = y;
    }
    if (colours) {
      const TRGB& c = (*colours)[index];
      uint8_t* p = row + 3 * column;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    } else {
      row[column] = index;
    }
  };
  auto nibble = [](uint8_t byte, size_t i) -> uint8_t { return i % 2 == 0 ? byte >> 4 : byte & 0x0F; };

  // The data running out is damage unless the last stored row was already complete (some
  // encoders leave out the final end-of-bitmap).
  auto endsEarly = [&] {
    if (y > 0 || x < width) progress.ReportDamage("truncated BMP RLE data");
  };

  const size_t size = data.size();
  size_t pos = 0;
  while (pos + 2 <= size) {
    const uint8_t count = data[pos];
    const uint8_t code = data[pos + 1];
    pos += 2;
    if (count > 0) {  // encoded run: `count` pixels from one byte
      for (size_t i = 0; i < count; ++i) put(fourBit ? nibble(code, i) : code);
      continue;
    }
    switch (code) {
      case 0:  // end of line
        if (--y < 0) return;
        x = 0;
        progress.Report(static_cast<double>(height - y) * progress.PercentPerRow);
        rowOf = -1;  // the handler may have touched the buffer
        if (progress.Aborted()) return;
        break;
      case 1:  // end of bitmap
        return;
      case 2:  // delta
        if (pos + 2 > size) return endsEarly();
        x += data[pos];
        y -= data[pos + 1];
        pos += 2;
        if (y < 0) return;
        break;
      default: {  // absolute run of `code` pixels, padded to an even number of bytes
        const size_t bytes = fourBit ? (code + 1u) / 2 : code;
        if (pos + bytes > size) return endsEarly();
        for (size_t i = 0; i < code; ++i) put(fourBit ? nibble(data[pos + i / 2], i) : data[pos + i]);
        pos += bytes + (bytes & 1);  // a missing pad byte simply ends the data
      }
    }
  }
  endsEarly();
}

}  // namespace qv
