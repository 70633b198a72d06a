// The payload of a HEIF 'meta' box of any shape through the reader of the primary image's grid: it ends, reads nothing
// outside the box or the file, and gives a grid only with the sizes the bytes hold. The bytes stand
// for the file as well, for a grid descriptor stored outside the box.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "io/heif/heif_boxes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const auto grid = qv::ReadHeifPrimary(bytes, [&](uint64_t offset, std::span<uint8_t> dest) {
    if (offset > bytes.size() || bytes.size() - offset < dest.size()) return false;
    std::memcpy(dest.data(), bytes.data() + offset, dest.size());
    return true;
  }).grid;
  if (grid && (grid->rows == 0 || grid->columns == 0 || grid->rows > 256 || grid->columns > 256)) std::abort();
  return 0;
}
