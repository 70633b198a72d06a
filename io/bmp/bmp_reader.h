#pragma once
// Reading Windows and OS/2 bitmap files: 1, 4, 8, 16, 24 and 32 bits per pixel, RLE8 and RLE4,
// 16- and 32-bit bit fields. A 1-bit image is Mono1 when its palette is black and white, else
// Rgb24 through its palette.
#include <cstdint>
#include <memory>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "image/row_source.h"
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

// From a header read's parameter set: whether OpenBmpRows reads this file as rows. Rows are read
// for the uncompressed layouts whose load gives a colour buffer: 24- and 32-bit pixels, 16- and
// 32-bit bit fields, and 4- and 8-bit palette images (and 1-bit ones whose palette is not black and
// white); not for run-length data, bilevel images, nor palette images kept as indices
// (NativePixelFormat).
bool BmpRowsReadable(const TIOParamsVals& header);

// Reads the header of the bitmap file at the stream's position into `params` as the file load
// does, and returns its rows top to bottom, reading the stored rows in bands of about a megabyte
// (backwards through a bottom-up file). Null when the file is not read as rows (load it whole) and
// when the header is bad (*progress.Aborting is then set). A file that ends early gives the rows it
// holds, as the load does, with the load's damage note. The source keeps the stream and a copy of
// `progress`, whose targets must outlive it.
std::unique_ptr<TRowSource> OpenBmpRows(std::unique_ptr<sys::Stream> stream, TIOParamsVals& params,
                                        TProgressRec& progress);

}  // namespace qv
