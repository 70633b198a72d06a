#pragma once
// The harness of the readers behind outside libraries (PNG, WebP, HEIF): any bytes must fail
// cleanly or give a picture of the size the header gave, never read or write out of bounds. The
// header pass runs first, as the conversion's memory estimate does; pictures larger than the
// fuzzer's memory are left to that estimate.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/bitmap.h"
#include "image/embedded_metadata.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "sys/stream.h"

namespace qv::fuzz {

using TDecode = void (*)(sys::Stream&, TQvBitmap&, TIOParamsVals&, TProgressRec&, bool, TEmbeddedMetadata*);

inline int RunCodedReader(TDecode decode, const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  TIOParamsVals params;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  {
    sys::MemoryStream stream(bytes);
    TQvBitmap none;
    TEmbeddedMetadata metadata;
    decode(stream, none, params, progress, true, &metadata);
    if (none.HasPixels()) __builtin_trap();  // a header read draws nothing
  }
  if (aborting || int64_t{params.Width} * params.Height > (int64_t{1} << 24)) return 0;
  const int32_t width = params.Width, height = params.Height;
  sys::MemoryStream stream(bytes);
  TQvBitmap bitmap;
  TEmbeddedMetadata metadata;
  decode(stream, bitmap, params, progress, false, &metadata);
  if (!aborting && (!bitmap.HasPixels() || bitmap.Width() != width || bitmap.Height() != height)) __builtin_trap();
  return 0;
}

}  // namespace qv::fuzz
