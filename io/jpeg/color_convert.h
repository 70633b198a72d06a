#pragma once
// Row colour conversion between blue-green-red, CMYK and CIE L*a*b*, shared by the JPEG codec and
// the TIFF decoding. The routine is held in a replaceable global so that a program can install its
// own (for example a colour-managed one) once at start-up.
#include <cstdint>

namespace qv {

// Colour spaces of ConvertColorRow.
enum TQvColorSpace : int32_t {
  csBGR = 0,   // blue, green, red: 3 bytes per pixel
  csCMYK = 1,  // cyan, magenta, yellow, black, stored inverted (255 = no ink): 4 bytes per pixel
  csCIELab = 2 // L (0..255 for 0..100), a, b (signed bytes), D50: 3 bytes per pixel; to sRGB
};

// Converts `count` pixels from `source` in `sourceSpace` to `dest` in `destSpace`. Pairs other than
// BGR→CMYK, CMYK→BGR and L*a*b*→BGR leave `dest` untouched.
using TConvertColorRow = void (*)(const uint8_t* source, int32_t sourceSpace, uint8_t* dest,
                                  int32_t destSpace, int32_t count);

// The built-in conversions.
void DefaultConvertColorRow(const uint8_t* source, int32_t sourceSpace, uint8_t* dest,
                            int32_t destSpace, int32_t count);

// The routine in use; DefaultConvertColorRow unless replaced.
extern TConvertColorRow ConvertColorRow;

}  // namespace qv
