#pragma once
// HEIF (HEIC) and AVIF photos through libheif: the primary image, with the file's transformations
// (rotation, mirroring, crop) applied so that the pixels stand upright; alpha composited over
// white. The EXIF block and an ICC profile come back in `metadata`. Failure only through the
// progress record's Aborting flag.
#include "image/bitmap.h"
#include "image/embedded_metadata.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "sys/stream.h"

namespace qv {

// headerOnly: fills Width and Height (as displayed, after the transformations), BitsPerSample and
// SamplesPerPixel; no pixels.
void DecodeHeifStream(sys::Stream& stream, TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                      bool headerOnly, TEmbeddedMetadata* metadata);

}  // namespace qv
