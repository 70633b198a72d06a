// HEIF and AVIF files of any shape: the reader must fail cleanly or draw a picture of the size its header
// gave, never read or write out of bounds. The header pass runs first, as the conversion's memory
// estimate does; pictures larger than the fuzzer's memory are left to that estimate.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/bitmap.h"
#include "image/embedded_metadata.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "io/heif/heif_codec.h"
#include "sys/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  qv::TIOParamsVals params;
  bool aborting = false;
  qv::TProgressRec progress;
  progress.Aborting = &aborting;
  {
    qv::sys::MemoryStream stream(bytes);
    qv::TQvBitmap none;
    qv::TEmbeddedMetadata metadata;
    qv::DecodeHeifStream(stream, none, params, progress, true, &metadata);
    if (none.HasPixels()) __builtin_trap();  // a header read draws nothing
  }
  if (aborting || int64_t{params.Width} * params.Height > (int64_t{1} << 24)) return 0;
  const int32_t width = params.Width, height = params.Height;
  qv::sys::MemoryStream stream(bytes);
  qv::TQvBitmap bitmap;
  qv::TEmbeddedMetadata metadata;
  qv::DecodeHeifStream(stream, bitmap, params, progress, false, &metadata);
  if (!aborting && (!bitmap.HasPixels() || bitmap.Width() != width || bitmap.Height() != height)) __builtin_trap();
  return 0;
}
