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
// SamplesPerPixel, and the metadata; no pixels. libheif reads the file through the stream, only the
// boxes and the item data it needs.
// Otherwise the primary image is decoded when HeifDecodeBytes fits progress.MemoryLimit (0: no
// limit) and, for a grid, when its tiles cover the picture it declares (else Aborting, with a damage
// note). The decode runs apart from the caller, so that a request to stop (the progress handler
// setting Aborting) is answered at once although libheif cannot be stopped inside a decode.
void DecodeHeifStream(sys::Stream& stream, TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                      bool headerOnly, TEmbeddedMetadata* metadata);

// What decoding a picture of this stored size holds at its peak: the codec's planes (a grid's at
// full resolution, one a channel), libheif's interleaved copy, the buffer it is copied into, and
// the codec's working memory.
uint64_t HeifDecodeBytes(int32_t width, int32_t height, bool alpha, int32_t bitsPerSample, bool grid);

}  // namespace qv
