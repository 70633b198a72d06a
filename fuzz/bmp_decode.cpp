// Bitmap files of any shape: the reader must fail cleanly, never read or write out of bounds, and
// never allocate more than the data could fill.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "io/bmp/bmp_reader.h"
#include "sys/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // Colour output and index output take different paths through every decoder; the last pass
  // reads the same bytes as a bitmap without its file header, from position 14 on.
  for (int pass = 0; pass < 3; ++pass) {
    const bool withFileHeader = pass < 2;
    if (!withFileHeader && size <= 14) break;
    qv::sys::MemoryStream stream(bytes);
    if (!withFileHeader) stream.Seek(14);
    qv::TQvBitmap bitmap;
    qv::TIOParamsVals params;
    params.NativePixelFormat = pass == 1;
    bool aborting = false;
    qv::TProgressRec progress;
    progress.Aborting = &aborting;
    qv::DecodeBmpStream(stream, bitmap, withFileHeader ? stream.Size() : 0, withFileHeader, false, progress,
                        params);
    if (!aborting && bitmap.HasPixels() &&
        int64_t{bitmap.Width()} * bitmap.Height() > 255 * static_cast<int64_t>(size))
      __builtin_trap();
  }
  return 0;
}
