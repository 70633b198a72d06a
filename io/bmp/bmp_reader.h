#pragma once
// Reading Windows and OS/2 bitmap files: 1, 4, 8, 16, 24 and 32 bits per pixel, RLE8 and RLE4,
// 16- and 32-bit bit fields. A 1-bit image is Mono1 when its palette is black and white, else
// Rgb24 through its palette.
#include <cstdint>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "sys/stream.h"

namespace qv {

// Reads the bitmap file at the stream's current position into `bitmap` and reports its header in
// `params` (BmpVersion, BmpCompression, Width, Height, DpiX, DpiY, BitsPerSample,
// SamplesPerPixel, Palette, PaletteCount).
//   dataSize        bytes of the bitmap file in the stream; 0 or less when unknown (the file
//                   header's size is used then).
//   withFileHeader  false when the stream starts with the information header (no "BM" header; the
//                   pixel data then follows the header, palette and masks).
//   headerOnly      fill `params` only; `bitmap` is left alone. Also the case for a zero width or
//                   height.
// params.NativePixelFormat keeps 4- and 8-bit images as Palette8 instead of Rgb24.
// Failure (not a "BM" file, a truncated header, a negative width, a header the data cannot
// back, a depth or compression there is no decoder for) is reported only by setting
// *progress.Aborting; nothing is thrown. Pixel data that ends early still gives a picture (the
// rows the file holds) and a damage note through progress.ReportDamage.
void DecodeBmpStream(sys::Stream& stream, TQvBitmap& bitmap, int64_t dataSize, bool withFileHeader,
                     bool headerOnly, TProgressRec& progress, TIOParamsVals& params);

}  // namespace qv
