// TIFF files of any shape: the reader must fail cleanly, never read or write out of bounds, never
// hang, and never allocate more than the data could fill.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/mask.h"
#include "image/progress.h"
#include "io/tiff/lzw_decoder.h"
#include "io/tiff/tiff_reader.h"
#include "sys/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = (qv::InstallDefaultTiffLzwDecoder(), true);
  (void)installed;
  const std::span<const uint8_t> bytes(data, size);
  // Colour output and native output take different paths; the second image and the orientation
  // exercise the chain walk and the transforms.
  for (int run = 0; run < 3; ++run) {
    qv::sys::MemoryStream stream(bytes);
    qv::TQvBitmap bitmap;
    qv::TIOParamsVals params;
    params.NativePixelFormat = run == 1;
    params.TiffApplyOrientation = run == 1;
    params.TiffImageIndex = run == 2 ? 1 : 0;
    bool aborting = false;
    qv::TProgressRec progress;
    progress.Aborting = &aborting;
    std::unique_ptr<qv::TQvMask> mask;
    int32_t count = 0;
    qv::DecodeTiffStream(&bitmap, stream, count, &params, progress, mask, {.acceptZeroSize = run == 2});
  }
  return 0;
}
