#pragma once
// The metadata steps around a JPEG load and save: IPTC and EXIF are taken out of the marker list
// after a decode, and rebuilt into it before an encode.
#include "image/io_params.h"

namespace qv {

void JpegAfterLoad(TIOParamsVals& params);
void JpegBeforeSave(TIOParamsVals& params);

// A JPEG marker carries at most this many payload bytes (its 16-bit length counts itself).
inline constexpr size_t kMaxMarkerPayload = 65533;

}  // namespace qv
