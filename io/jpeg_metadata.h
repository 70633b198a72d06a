#pragma once
// The metadata steps around a JPEG load and save: IPTC and EXIF are taken out of the marker list
// after a decode, and rebuilt into it before an encode.
#include <cstdint>

#include "image/io_params.h"

namespace qv {

void JpegAfterLoad(TIOParamsVals& params);

// Rebuilds the metadata markers for a JPEG of outputWidth × outputHeight pixels: the IPTC block
// when the list changed, the EXIF block (with the output's own size) when EXIF data is present,
// and an ICC profile only when it describes the colour space the JPEG is written in.
void JpegBeforeSave(TIOParamsVals& params, int32_t outputWidth, int32_t outputHeight);

// After a TIFF load: the directory's texts, resolution and orientation become EXIF data, its IPTC
// records an APP13 and its ICC profile APP2 markers, so that a JPEG made from it keeps them.
void TiffMetadataToJpeg(TIOParamsVals& params);

// A JPEG marker carries at most this many payload bytes (its 16-bit length counts itself).
inline constexpr size_t kMaxMarkerPayload = 65533;

}  // namespace qv
