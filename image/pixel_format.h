#pragma once
// Pixel formats of the image buffer and the row-length rule they share.
#include <cstdint>
#include <stdexcept>

namespace qv {

enum class PixelFormat : uint8_t {
  None = 0,
  Mono1 = 1,     // 8 pixels per byte, most significant bit first, 1 = white
  Palette8 = 2,  // index into the buffer's palette
  Gray8 = 3,
  Gray16 = 4,    // little-endian 0..65535
  Rgb24 = 5,     // bytes blue, green, red
  Float32 = 6,   // grey 0.0 .. 1.0
};

// 0, 1, 8, 8, 16, 24, 32; 0 for values outside the enumeration.
int BitsPerPixel(PixelFormat format);

// Raised when a size would not fit the buffer's 32-bit row and size fields, or is more memory than
// could ever be addressed: a header that promises the impossible must not wrap into a small block.
class EQvImageTooLarge : public std::length_error {
 public:
  using std::length_error::length_error;
};

// ((width × bits + A − 1) div A) × (A div 8) for an alignment of A bits, computed in 64 bits.
// Throws EQvImageTooLarge when the result does not fit a signed 32-bit row length.
int32_t RowLength(int32_t width, int bits, int32_t align_bits = 32);

// A blue-green-red triple as pixels and palette entries are stored.
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};

// A colour passed as one integer: red in the low byte, then green, then blue.
using TColor = uint32_t;
inline constexpr TColor ColorOf(TRGB c) { return c.r | (c.g << 8) | (uint32_t(c.b) << 16); }

// An 8-bit sample c of coverage a (0 transparent … 255 opaque) composited over white.
inline constexpr uint8_t OverWhite(uint8_t c, uint8_t a) {
  return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

// The grey of a colour with the weights and rounding of a JPEG grey conversion, so that grey PNG
// and WebP outputs show the greys a grey JPEG would.
inline constexpr uint8_t JpegGrey(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
}
inline constexpr TRGB RgbOf(TColor c) {
  return TRGB{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
}

// Luminance used wherever colour turns into grey: (21 R + 71 G + 8 B) div 100.
inline constexpr int Luminance(int r, int g, int b) { return (21 * r + 71 * g + 8 * b) / 100; }
inline constexpr int Luminance(TRGB c) { return Luminance(c.r, c.g, c.b); }

}  // namespace qv
