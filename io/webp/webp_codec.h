#pragma once
// WebP through libwebp: lossy, lossless and alpha in (alpha composited over white), lossy out with
// the EXIF, ICCP and XMP chunks. Failure only through the progress record's Aborting flag; a file cut
// short after some rows is reported as damage and the rows decoded are kept.
#include "image/bitmap.h"
#include "image/embedded_metadata.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "sys/stream.h"

namespace qv {

// A WebP image has at most this many pixels on a side.
inline constexpr int32_t kWebPMaxSide = 16383;

// headerOnly: fills Width, Height, SamplesPerPixel (4 with alpha) and BitsPerSample, and the
// metadata; it reads the chunk headers and the metadata chunks only, never the image data.
// Otherwise the picture is decoded by libwebp, fed the image data in pieces, into memory of our own
// taken only when WebPDecodeBytes fits progress.MemoryLimit (0: no limit); the decode runs apart
// from the caller, so that a request to stop (the progress handler setting Aborting) is answered at
// once even while libwebp is inside one long call.
void DecodeWebPStream(sys::Stream& stream, TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                      bool headerOnly, TEmbeddedMetadata* metadata);

// What a decode of a picture of this size holds at its peak: the decoder's output (B G R, or B G R A
// with alpha), the buffer it is copied into, the `dataBytes` of compressed data libwebp keeps, and
// its own row caches.
uint64_t WebPDecodeBytes(int32_t width, int32_t height, bool alpha, uint64_t dataBytes);

// Writes the buffer (Rgb24 or Mono1) at `quality` (0..100), grey samples when `gray`. A buffer
// larger than kWebPMaxSide on a side raises EQvImageTooLarge (nothing is written).
void EncodeWebPStream(sys::Stream& stream, TQvBitmap& bitmap, const TEmbeddedMetadata& metadata, int32_t quality,
                      bool gray, TProgressRec& progress);

}  // namespace qv
