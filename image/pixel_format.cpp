/*
 * Gives each pixel format its bit depth and turns a width and depth into a padded row length.
 */
#include "image/pixel_format.h"

#include <limits>

namespace qv {

int BitsPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::None: return 0;
    case PixelFormat::Mono1: return 1;
    case PixelFormat::Palette8: return 8;
    case PixelFormat::Gray8: return 8;
    case PixelFormat::Gray16: return 16;
    case PixelFormat::Rgb24: return 24;
    case PixelFormat::Float32: return 32;
  }
  return 0;
}

int32_t RowLength(int32_t width, int bits, int32_t align_bits) {
  if (width <= 0 || bits <= 0) return 0;
  if (align_bits < 8) align_bits = 8;
  int64_t a = align_bits;
  // Width 10 at 24 bits with 32-bit alignment: (240 + 31) div 32 = 8 units of 4 bytes, so 32
  // bytes.
  int64_t len = ((int64_t(width) * bits + a - 1) / a) * (a / 8);
  if (len > std::numeric_limits<int32_t>::max()) throw EQvImageTooLarge("image row too long");
  return static_cast<int32_t>(len);
}

}  // namespace qv
