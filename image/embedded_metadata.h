#pragma once
// Metadata that formats other than JPEG and TIFF carry in chunks or boxes of their own: the EXIF
// block (from its TIFF header on, without the "Exif\0\0" prefix of a JPEG APP1), the ICC profile and
// the XMP packet. The front end moves them into and out of the parameter set's marker list, so that
// the JPEG metadata steps treat them like a JPEG's own.
#include <cstdint>
#include <vector>

namespace qv {

struct TEmbeddedMetadata {
  std::vector<uint8_t> exif;
  std::vector<uint8_t> icc;
  std::vector<uint8_t> xmp;

  bool Empty() const { return exif.empty() && icc.empty() && xmp.empty(); }
};

}  // namespace qv
