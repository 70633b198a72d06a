#pragma once
// One TIFF image into a buffer, as the front end's TIFF loads take it: the reader's image, its
// alpha channel as the buffer's alpha plane, and an emptied buffer when no image was drawn (so
// that nobody takes the previous photo for this file's pixels).
#include <cstdint>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "sys/stream.h"

namespace qv {

struct TTiffLoadResult {
  bool drawn = false;      // the buffer holds this image's pixels
  int32_t imageCount = 0;  // images the reader met in the file
};

// baseAtPosition: offsets count from the stream's position (a file), else from 0 (a stream behind
// a block header).
TTiffLoadResult LoadTiffImage(sys::Stream& stream, TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                              bool baseAtPosition);

// The parameters of the image params.TiffImageIndex; no pixels.
void ReadTiffHeaderOnly(sys::Stream& stream, TIOParamsVals& params, TProgressRec& progress);

}  // namespace qv
