#pragma once
// Run-length coded bitmap pixel data (RLE8 and RLE4).
#include <array>
#include <cstdint>
#include <span>

#include "image/bitmap.h"
#include "image/pixel_format.h"
#include "image/progress.h"

namespace qv {

// The most pixels an image coded in `dataBytes` bytes of run-length data may hold. An encoded run
// paints at most 255 pixels with 2 bytes (127.5 per byte); twice that leaves room for areas a file
// skips with end-of-line, delta and end-of-bitmap commands, while the buffer stays proportional to
// the data (at most 765 bytes of Rgb24 per data byte). A header claiming more is refused: the
// unpainted rest would be a blank image that the file does not describe.
inline int64_t MaxRlePixels(int64_t dataBytes) { return dataBytes > 0 ? 255 * dataBytes : 0; }

// Decodes `data` into `bitmap` (already allocated: Palette8 for indices, Rgb24 for colours).
//   bitsPerPixel  8 (RLE8) or 4 (RLE4).
//   colours       null: store the indices (Palette8); else each index is stored as its colour.
//   topDown       the first stored row is the image's top row (else its bottom row).
// The write position starts at the first stored row; pixels past the right edge are dropped. The
// decode ends at end-of-bitmap, when a command
// moves past the last stored row, when the data runs out or a command would read past it, and
// when *progress.Aborting is set at an end of line. Nothing outside `data` or the bitmap's rows
// is touched. Data that runs out before the picture's last row is complete, without an
// end-of-bitmap, is noted through progress.ReportDamage.
void DecodeBmpRle(std::span<const uint8_t> data, int bitsPerPixel, const std::array<TRGB, 256>* colours,
                  bool topDown, TQvBitmap& bitmap, const TProgressRec& progress);

}  // namespace qv
