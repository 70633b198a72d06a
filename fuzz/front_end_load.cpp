// Any bytes through the front end: content detection, then the reader it picks, then a header read.
#include <cstddef>
#include <cstdint>

#include "io/image_io.h"

// Largest JPEG decoded in full: 4096 × 4096.
constexpr uint64_t kMaxJpegPixels = uint64_t{1} << 24;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qv::TQvImageIO* io = [] {
    auto* p = new qv::TQvImageIO();
    // Keep every buffer in memory: a fuzz run must not fill the disk with temporary files.
    p->Bitmap()->FileThreshold = int64_t(1) << 40;
    return p;
  }();
  try {
    qv::sys::MemoryStream s(std::span<const uint8_t>(data, size));
    // The header read first: an arithmetic-coded JPEG may rightly declare a huge flat image in a
    // few bytes, and decoding gigapixels would only time the library. Other formats are loaded
    // whatever their headers say: their readers' own guards are what is under test.
    io->ReadStreamParamsDetected(s);
    const qv::TIOParamsVals& p = io->Params();
    const uint64_t pixels = uint64_t(uint32_t(p.Width)) * uint32_t(p.Height);
    if (p.FileType == qv::kFileTypeJpeg && pixels > kMaxJpegPixels) return 0;
    s.Seek(0);
    io->LoadStream(s);
  } catch (const std::exception&) {
    // Library errors of the codecs may surface as exceptions; crashes and hangs are the findings.
  }
  return 0;
}
