// Feeds arbitrary bytes to the in-place EXIF mender. Inputs that do not begin with "Exif" get the
// 6-byte APP1 prefix, so that the search spends its time inside the TIFF structure. A mended block
// is never longer than it was, and one that was refused is left exactly as it came.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/jpeg/exif.h"
#include "io/jpeg/exif_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block;
  if (size < 4 || std::memcmp(data, "Exif", 4) != 0) block = {'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), data, data + size);
  const std::vector<uint8_t> original = block;

  qv::TExifPatch patch;
  patch.width = size > 0 ? 70000 + data[0] : 1;  // past 16 bits: SHORT entries become LONG
  patch.height = 300;
  patch.orientation = 1;
  patch.channels = std::string("\1\2\3\0", 4);
  if (!qv::PatchExifBlock(block, patch)) {
    if (block != original) std::abort();
    return 0;
  }
  if (block.size() > original.size()) std::abort();
  qv::TIOParamsVals params;
  if (!qv::ParseExifBlock(block, params)) std::abort();
  return 0;
}
