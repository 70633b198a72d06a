#pragma once
// The metadata steps around a JPEG load and save: IPTC and EXIF are taken out of the marker list
// after a decode, and rebuilt into it before an encode.
#include <cstdint>
#include <span>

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

// An ICC profile as numbered APP2 "ICC_PROFILE" chunks of at most one marker each; a profile that
// needs more than 255 chunks cannot be numbered and is left out.
void AppendIccMarkers(TQvMarkerList& markers, std::span<const uint8_t> icc);

// What the output keeps of the photo's metadata.
enum class TMetadataKeeping {
  Rebuild,  // JpegBeforeSave's own EXIF block from the fields; the other markers carried over
  Keep,     // the photo's own EXIF block, mended where the conversion made it false (PatchExifBlock)
  Strip,    // no EXIF, IPTC, XMP, comments or other application markers; ICC profile chunks stay
};

// The metadata of an output of outputWidth × outputHeight pixels, as `keeping` says: runs
// JpegBeforeSave and leaves the marker list and EXIF fields so that a JpegBeforeSave after it (every
// writer runs one) changes nothing more. `upright`: the pixels were turned to their displayed
// orientation, so every orientation the metadata states (EXIF, XMP) must say 1. Keep acts as
// Rebuild when the photo brought no EXIF block of its own (a TIFF has none).
void PrepareMetadata(TIOParamsVals& params, TMetadataKeeping keeping, bool upright, int32_t outputWidth,
                     int32_t outputHeight);

// A JPEG marker carries at most this many payload bytes (its 16-bit length counts itself).
inline constexpr size_t kMaxMarkerPayload = 65533;

}  // namespace qv
