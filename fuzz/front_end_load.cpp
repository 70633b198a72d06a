// Any bytes through the front end: content detection, then the reader it picks, then a header read.
#include <cstddef>
#include <cstdint>

#include "io/image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qv::TQvImageIO* io = [] {
    auto* p = new qv::TQvImageIO();
    // Keep every buffer in memory: a fuzz run must not fill the disk with temporary files.
    p->Bitmap()->FileThreshold = int64_t(1) << 40;
    return p;
  }();
  try {
    qv::sys::MemoryStream s(std::span<const uint8_t>(data, size));
    io->LoadStream(s);
    s.Seek(0);
    io->ReadStreamParamsDetected(s);
  } catch (const std::exception&) {
    // Library errors of the codecs may surface as exceptions; crashes and hangs are the findings.
  }
  return 0;
}
