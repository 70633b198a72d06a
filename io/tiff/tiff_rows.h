#pragma once
// A TIFF image read row by row: the rows the whole load would draw into its colour buffer, with
// one strip (or one row of tiles) held at a time instead of the picture.
//
// Read as rows: chunky 8- and 16-bit RGB, grey of 4, 8 and 16 bits, palette images (1 to 8 bits),
// 16-bit 5-5-5 colour, CMYK and CIELab, in strips or tiles, uncompressed, LZW (with or without
// the predictor), PackBits or JPEG; planar RGB in strips. Not read as rows, because the whole load
// gives no colour buffer or does more than draw rows: bilevel images (a bilevel buffer), images
// with an alpha channel (a mask), grey and palette images kept in their own pixel format
// (NativePixelFormat), old-style embedded JPEG, planar tiles, and orientations the load turns
// (TiffApplyOrientation).
#include <memory>

#include "image/io_params.h"
#include "image/progress.h"
#include "image/row_source.h"
#include "sys/stream.h"

namespace qv {

// From a header read's parameter set: whether OpenTiffRows reads this image as rows.
bool TiffRowsReadable(const TIOParamsVals& header);

// Reads the header of the TIFF at the stream's position (offsets count from there) into `params`
// as the file load does (image params.TiffImageIndex), and returns its rows. Null when the image
// is not read as rows (load it whole) and when the header is bad (*progress.Aborting is then set).
// The source keeps the stream and a copy of `progress` (its flag, damage note and handler), whose
// targets must outlive it; it stops with Failed() where the whole load fails, and also when it
// would have drawn no pixel at all (the whole load then gives an empty buffer).
std::unique_ptr<TRowSource> OpenTiffRows(std::unique_ptr<sys::Stream> stream, TIOParamsVals& params,
                                         TProgressRec& progress);

}  // namespace qv
