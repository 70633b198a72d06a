#include "io/jpeg/color_convert.h"

#include <algorithm>
#include <cstddef>

#include <lcms2.h>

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

// One transform from L*a*b* (D50, the white point TIFF and ICC use) to sRGB, made on first use and
// shared by every thread: made without lcms2's one-pixel cache, a transform is safe to share.
class LabToSrgb {
 public:
  LabToSrgb() {
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);  // null: D50
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (lab && srgb)
      transform_ = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_BGR_8, INTENT_RELATIVE_COLORIMETRIC,
                                      cmsFLAGS_NOCACHE);
    if (lab) cmsCloseProfile(lab);
    if (srgb) cmsCloseProfile(srgb);
  }
  ~LabToSrgb() {
    if (transform_) cmsDeleteTransform(transform_);
  }
  LabToSrgb(const LabToSrgb&) = delete;
  LabToSrgb& operator=(const LabToSrgb&) = delete;

  // False when lcms2 could not build the transform (out of memory): the row is then left alone.
  bool Convert(const cmsCIELab* lab, uint8_t* bgr, int32_t count) const {
    if (!transform_) return false;
    cmsDoTransform(transform_, lab, bgr, static_cast<cmsUInt32Number>(count));
    return true;
  }

 private:
  cmsHTRANSFORM transform_ = nullptr;
};

// Stored L*a*b* as TIFF keeps it: L scaled to 0..255, a and b signed bytes.
void LabToBgr(const uint8_t* src, uint8_t* dst, int32_t count) {
  static const LabToSrgb transform;
  constexpr int32_t kBatch = 256;
  cmsCIELab lab[kBatch];
  for (int32_t done = 0; done < count; done += kBatch) {
    const int32_t n = std::min(kBatch, count - done);
    for (int32_t i = 0; i < n; ++i, src += 3) {
      lab[i].L = src[0] * (100.0 / 255.0);
      lab[i].a = static_cast<int8_t>(src[1]);
      lab[i].b = static_cast<int8_t>(src[2]);
    }
    if (!transform.Convert(lab, dst + 3 * static_cast<size_t>(done), n)) return;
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
