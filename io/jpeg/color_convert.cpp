#include "io/jpeg/color_convert.h"

#include <algorithm>
#include <cmath>

#include "image/numeric.h"

namespace qv {

namespace {

// Stored CMYK is inverted (as Adobe applications write it): 255 means no ink, so each channel is
// simply the product of its own value and the black value.
void CmykToBgr(const uint8_t* src, uint8_t* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i, src += 4, dst += 3) {
    const uint32_t c = src[0], m = src[1], y = src[2], k = src[3];
    dst[2] = static_cast<uint8_t>(c * k / 255);
    dst[1] = static_cast<uint8_t>(m * k / 255);
    dst[0] = static_cast<uint8_t>(y * k / 255);
  }
}

// The exact inverse of CmykToBgr: the brightest channel becomes the black value.
void BgrToCmyk(const uint8_t* src, uint8_t* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i, src += 3, dst += 4) {
    const uint32_t b = src[0], g = src[1], r = src[2];
    uint32_t k = std::max({r, g, b});
    if (k == 0) k = 1;
    dst[0] = static_cast<uint8_t>(r * 255 / k);
    dst[1] = static_cast<uint8_t>(g * 255 / k);
    dst[2] = static_cast<uint8_t>(b * 255 / k);
    dst[3] = static_cast<uint8_t>(k);
  }
}

uint8_t LabChannel(double v) {
  if (v <= 0) return 0;
  if (v >= 1) return 255;
  return static_cast<uint8_t>(Trunc32(std::sqrt(v) * 256));
}

// A signed chroma byte; −128 counts as +128 so that the range is symmetric.
double LabChroma(uint8_t byte) {
  int v = static_cast<int8_t>(byte);
  if (v == -128) v = 128;
  return (v + 127) / 255.0 * 200 - 100;
}

void LabToBgr(const uint8_t* src, uint8_t* dst, int32_t count) {
  for (int32_t i = 0; i < count; ++i, src += 3, dst += 3) {
    const double l = src[0] / 255.0 * 100;
    const double a = LabChroma(src[1]);
    const double b = LabChroma(src[2]);
    const double fy = (l + 16) / 116;
    double x, y, z;
    if (l < 7.9996) {
      y = l / 903.3;
      x = a / 3893.5 + y;
      z = y - b / 1557.4;
    } else {
      const double fx = a / 500 + fy;
      const double fz = fy - b / 200;
      x = fx * fx * fx;
      y = fy * fy * fy;
      z = fz * fz * fz;
    }
    const double red = 2.69 * x - 1.276 * y - 0.414 * z;
    const double green = -1.022 * x + 1.978 * y + 0.044 * z;
    const double blue = 0.061 * x - 0.224 * y + 1.163 * z;
    dst[0] = LabChannel(blue);
    dst[1] = LabChannel(green);
    dst[2] = LabChannel(red);
  }
}

}  // namespace

void DefaultConvertColorRow(const uint8_t* source, int32_t sourceSpace, uint8_t* dest,
                            int32_t destSpace, int32_t count) {
  if (count <= 0) return;
  if (sourceSpace == csCMYK && destSpace == csBGR) {
    CmykToBgr(source, dest, count);
  } else if (sourceSpace == csBGR && destSpace == csCMYK) {
    BgrToCmyk(source, dest, count);
  } else if (sourceSpace == csCIELab && destSpace == csBGR) {
    LabToBgr(source, dest, count);
  }
  // BGR → L*a*b* has no built-in conversion: a replacement routine may supply one.
}

TConvertColorRow ConvertColorRow = DefaultConvertColorRow;

}  // namespace qv
