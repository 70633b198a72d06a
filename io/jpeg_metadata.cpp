#include "io/jpeg_metadata.h"

#include "image/numeric.h"
#include "io/jpeg/exif.h"

namespace qv {

namespace {
constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp13 = 0xED;
}  // namespace

void JpegAfterLoad(TIOParamsVals& params) {
  const int32_t iptc = params.JpegMarkers.FindCode(kApp13);
  if (iptc >= 0) params.IptcInfo.ParseIptcBlock(params.JpegMarkers.BytesAt(iptc));

  const int32_t exif = params.JpegMarkers.FindCode(kApp1);
  if (exif >= 0 && ParseExifBlock(params.JpegMarkers.BytesAt(exif), params) && params.DpiX() == 1 &&
      params.DpiY() == 1) {
    // 1 x 1 after the merge still counts in the EXIF unit; centimetres become dots per inch.
    const double f = params.ExifResolutionUnit == 3 ? 2.54 : 1.0;
    const int32_t dpiX = Trunc32(params.ExifXResolution() * f);
    const int32_t dpiY = Trunc32(params.ExifYResolution() * f);
    params.SetDpiX(dpiX);
    params.SetDpiY(dpiY);
  }
}

void JpegBeforeSave(TIOParamsVals& params) {
  if (params.IptcInfo.Modified) {
    const std::vector<uint8_t> block = params.IptcInfo.BuildIptcBlock(true);
    const int32_t at = params.JpegMarkers.FindCode(kApp13);
    // A block larger than one marker can carry would corrupt the file: it is left out, and the
    // marker the photo came with (if any) stays as it was.
    if (block.size() > kMaxMarkerPayload) {
    } else if (!block.empty()) {
      if (at >= 0)
        params.JpegMarkers.Replace(at, kApp13, block);
      else
        params.JpegMarkers.Append(kApp13, block);
    } else if (at >= 0) {
      params.JpegMarkers.Remove(at);
    }
  }

  if (params.ExifPresent) {
    const std::vector<uint8_t> block = BuildExifBlock(params);
    const int32_t at = params.JpegMarkers.FindCode(kApp1);
    if (at >= 0)
      params.JpegMarkers.Replace(at, kApp1, block);
    else
      params.JpegMarkers.Append(kApp1, block);
  }
}

}  // namespace qv
