#pragma once
// EXIF metadata: the payload of a JPEG APP1 marker that begins with "Exif", two zero bytes and a
// small TIFF structure, translated to and from the EXIF fields of a parameter set.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/io_params.h"

namespace qv {

// The largest payload one JPEG marker can carry (its 16-bit length counts its own two bytes).
inline constexpr size_t kMaxExifBlockSize = 65533;

// Reads an APP1 payload into the EXIF fields of `params`; ExifTagsRead lists the tags of the main
// directory and the EXIF sub-directory.
// False, with `params` untouched, when the payload is shorter than 6 bytes or does not begin with
// "Exif" and a zero byte. Otherwise true: ExifPresent is set and the fields hold what the TIFF
// structure gave (reset values where it gave nothing, also when it is damaged). DpiX/DpiY become
// the EXIF resolution in dots per inch (centimetres converted), or the default resolution when the
// block has none; the orientation goes through the linked setters. ExifThumbnail always exists
// afterwards; it holds the decoded thumbnail when the second directory carries a JPEG one.
// Nothing outside `data` is ever read.
bool ParseExifBlock(std::span<const uint8_t> data, TIOParamsVals& params);

// Copies the EXIF field group (not ExifPresent, not ExifThumbnail) from `source` to `target`.
// ExifImageDescription comes from the source's TiffImageDescription (where a TIFF directory keeps
// tag 270); the resolutions go through SetDpiX/SetDpiY and the orientation through
// SetExifOrientation, so the linked fields follow.
void CopyExifFields(const TIOParamsVals& source, TIOParamsVals& target);

// Makes an APP1 payload ("Exif" 00 00 and a little-endian TIFF structure) from the EXIF fields of
// `params`: one main directory and the EXIF sub-directory, entries sorted by tag, values at even
// offsets, no thumbnail directory; resolution unit inch with the resolutions truncated to whole
// numbers. A number is written when it is not 0 or its tag is in ExifTagsRead; the ISO ratings with
// the count read; the user comment, FileSource and SceneType as UNDEFINED. The result never
// exceeds kMaxExifBlockSize: when it would, the longest text values are left out one by one until
// it fits.
std::vector<uint8_t> BuildExifBlock(const TIOParamsVals& params);

}  // namespace qv
