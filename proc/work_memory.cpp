#include "proc/work_memory.h"

#include <algorithm>

namespace qv {

uint64_t AreaResampleWorkBytes(uint64_t sourceWidth, uint64_t destWidth) {
  // Steps of 72 bytes for every source and destination column, five source rows, accumulators and
  // slot tables of about 112 bytes for every destination column.
  return AddBytes(AddBytes(MulBytes(sourceWidth, 72 + 16), MulBytes(destWidth, 72 + 112)), 32 << 10);
}

uint64_t MonoResampleWorkBytes(uint64_t sourceWidth, uint64_t sourceHeight, uint64_t destWidth, uint64_t destHeight) {
  if (destWidth >= sourceWidth || destHeight >= sourceHeight)
    return AddBytes(MulBytes(PictureRowBytes(destWidth, 8), sourceHeight), MulBytes(destWidth, 8));
  return AddBytes(MulBytes(sourceWidth, 4), PictureRowBytes(sourceWidth, 1));
}

uint64_t AlphaResampleWorkBytes(uint64_t sourceHeight, uint64_t destWidth) {
  return AddBytes(MulBytes(PictureRowBytes(destWidth, 8), sourceHeight), MulBytes(destWidth, 12));
}

uint64_t BlurWorkBytes(uint64_t width) {
  // A ring of float rows for the vertical pass (the kernel of radius 2 is 17 taps wide), a padded
  // row and accumulators.
  return AddBytes(MulBytes(width, 3 * 4 * 24), MulBytes(width + 256, 3 * 4 * 3));
}

uint64_t WallisWorkBytes(uint64_t width, uint64_t height) {
  const uint64_t side = std::min(width, height) + 29;
  const uint64_t window = std::max<uint64_t>(side * 2 / 100, 21) + 2;
  const uint64_t extended = width + 2 * window + 8;
  return AddBytes(MulBytes(MulBytes(window + 1, extended), 4), MulBytes(extended, 48));
}

uint64_t EqualizeWorkBytes(uint64_t width) { return AddBytes(MulBytes(width, 3 * 8), 64 << 10); }

uint64_t DitherWorkBytes(uint64_t width) { return PictureRowBytes(width, 1); }

uint64_t QuarterTurnWorkBytes(uint64_t width, uint64_t height, uint64_t bits) {
  return AddBytes(PictureBytes(width, height, bits), MulBytes(PictureRowBytes(height, bits), 1));
}

uint64_t FlipWorkBytes(uint64_t width, uint64_t bits) { return MulBytes(PictureRowBytes(width, bits), 2); }

}  // namespace qv
