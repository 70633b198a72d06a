#include "io/tiff/tiff_load.h"

#include <memory>

#include "io/tiff/tiff_reader.h"

namespace qv {

TTiffLoadResult LoadTiffImage(sys::Stream& stream, TQvBitmap& bitmap, TIOParamsVals& params, TProgressRec& progress,
                              bool baseAtPosition) {
  bitmap.DropAlphaPlane();
  std::unique_ptr<TQvMask> mask;
  TTiffLoadResult result;
  TTiffReadOptions options;
  options.baseAtPosition = baseAtPosition;
  result.drawn = DecodeTiffStream(&bitmap, stream, result.imageCount, &params, progress, mask, options);
  // A load that found no image leaves the previous photo untouched by the reader; empty the buffer
  // so that nobody takes it for this file's pixels.
  if (!result.drawn && !progress.Aborted() && bitmap.HasPixels()) bitmap.AllocateBuffer(0, 0, PixelFormat::None);
  if (mask && result.drawn) bitmap.AlphaPlane().CopyFromMask(mask.get());
  return result;
}

void ReadTiffHeaderOnly(sys::Stream& stream, TIOParamsVals& params, TProgressRec& progress) {
  std::unique_ptr<TQvMask> mask;
  int32_t count = 0;
  TTiffReadOptions options;
  options.paramsOnly = true;
  options.ignoreAlpha = true;
  DecodeTiffStream(nullptr, stream, count, &params, progress, mask, options);
}

}  // namespace qv
