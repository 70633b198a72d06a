// Content detection on any bytes: never reads outside, always restores the position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io/image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qv::TQvImageIO io;
  qv::sys::MemoryStream s(std::span<const uint8_t>(data, size));
  const int32_t t = io.DetectStreamType(s);
  if (s.Position() != 0 || t < 0 || t > 18) std::abort();
  return 0;
}
