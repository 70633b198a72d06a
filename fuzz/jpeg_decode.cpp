// Feeds arbitrary bytes to the JPEG decoder. The first byte also picks the decoding options; the
// decoder skips it like any other leading garbage when it is not the start of the stream.
#include <cstddef>
#include <cstdint>
#include <span>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "io/jpeg/jpeg_codec.h"
#include "sys/stream.h"

// Largest output decoded in full: 4096 × 4096.
constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 24;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t options = size > 0 ? data[0] : 0;
  qv::sys::MemoryStream stream(std::span<const uint8_t>(data, size));
  qv::TQvBitmap bitmap;
  qv::TIOParamsVals params;
  params.JpegScale = static_cast<uint8_t>(options % 6);  // 0 automatic … 4 eighth, 5 default
  params.JpegDctMethod = static_cast<uint8_t>((options >> 3) % 3);
  params.Width = 40;
  params.Height = 30;
  bool aborting = false;
  qv::TProgressRec progress;
  progress.Aborting = &aborting;
  const bool headerOnly = (options & 0x40) != 0;
  const bool raw = (options & 0x80) != 0;
  if (!headerOnly) {
    // An arithmetic-coded stream may rightly declare a huge flat image in a few bytes, and the
    // decoder accepts it; decoding gigapixels would only time the library. The header pass runs
    // the size guard all the same; pixels are decoded up to what a fuzz input covers quickly.
    qv::TIOParamsVals header;
    header.JpegScale = params.JpegScale;
    header.Width = params.Width;
    header.Height = params.Height;
    bool headerAborting = false;
    qv::TProgressRec headerProgress;
    headerProgress.Aborting = &headerAborting;
    qv::DecodeJpegStream(stream, nullptr, bitmap, header, headerProgress, true, raw);
    if (uint64_t(uint32_t(header.Width)) * uint32_t(header.Height) > kMaxDecodedPixels) return 0;
    stream.Seek(0);
  }
  qv::DecodeJpegStream(stream, nullptr, bitmap, params, progress, headerOnly, raw);
  // Touch every decoded row so that a short or missing row shows under the sanitizer.
  if (!headerOnly && bitmap.HasPixels()) {
    volatile uint8_t sink = 0;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
      const uint8_t* row = bitmap.RowPointer(y);
      sink = sink + row[0] + row[bitmap.RowLen() - 1];
    }
  }
  return 0;
}
