// Feeds arbitrary bytes to the EXIF parser, then builds a block from what it read and parses that
// again. Inputs that do not begin with "Exif" get the 6-byte APP1 prefix, so that the search
// spends its time inside the TIFF structure.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/jpeg/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block;
  if (size < 4 || std::memcmp(data, "Exif", 4) != 0) block = {'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), data, data + size);

  qv::TIOParamsVals params;
  if (!qv::ParseExifBlock(block, params)) return 0;

  const std::vector<uint8_t> rebuilt = qv::BuildExifBlock(params);
  if (rebuilt.size() > qv::kMaxExifBlockSize) std::abort();
  qv::TIOParamsVals again;
  if (!qv::ParseExifBlock(rebuilt, again)) std::abort();
  return 0;
}
