// Any bytes through the front end: content detection, then the reader it picks, then a header read.
#include <cstddef>
#include <cstdint>

#include "io/formats.h"
#include "io/image_io.h"

// Largest picture of a compact coding decoded in full: 4096 × 4096.
constexpr uint64_t kMaxCompactPixels = uint64_t{1} << 24;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qv::TQvImageIO* io = [] {
    auto* p = new qv::TQvImageIO();
    // Keep every buffer in memory: a fuzz run must not fill the disk with temporary files.
    p->Bitmap()->FileThreshold = int64_t(1) << 40;
    return p;
  }();
  try {
    qv::sys::MemoryStream s(std::span<const uint8_t>(data, size));
    // The header read first: an arithmetic-coded JPEG, a lossless WebP or a HEIF grid may rightly
    // declare a huge flat image in a few bytes, and decoding gigapixels would only time the
    // library (the conversion's memory budget stops such photos before they are read). TIFF and
    // BMP are loaded whatever their headers say: their readers' own guards are what is under test.
    io->ReadStreamParamsDetected(s);
    const qv::TIOParamsVals& p = io->Params();
    const uint64_t pixels = uint64_t(uint32_t(p.Width)) * uint32_t(p.Height);
    const qv::TFormatRow* row = qv::FormatForType(p.FileType);
    const bool compact = p.FileType == qv::kFileTypeJpeg || (row && row->codec);
    if (compact && pixels > kMaxCompactPixels) return 0;
    s.Seek(0);
    io->LoadStream(s);
  } catch (const std::exception&) {
    // Library errors of the codecs may surface as exceptions; crashes and hangs are the findings.
  }
  return 0;
}
