// HEIF and AVIF files of any shape through their reader (see coded_reader.h).
#include "fuzz/coded_reader.h"
#include "io/heif/heif_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return qv::fuzz::RunCodedReader(qv::DecodeHeifStream, data, size);
}
