// PNG files of any shape through their reader (see coded_reader.h).
#include "fuzz/coded_reader.h"
#include "io/png/png_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qv::fuzz::RunCodedReader(qv::DecodePngStream, data, size);
}
