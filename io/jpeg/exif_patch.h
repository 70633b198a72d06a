#pragma once
// Mending a photo's own EXIF block in place, for a copy that keeps the camera's data (GPS, lens,
// maker notes and every tag this program does not know) but must not state what the resized file
// no longer is: its pixel size, its orientation after the pixels were turned upright, its channel
// order, and a thumbnail of the old picture.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct TExifPatch {
  int32_t width = 0;   // PixelXDimension / PixelYDimension when > 0 (only where the block has them)
  int32_t height = 0;
  std::optional<uint16_t> orientation;  // Orientation of the main directory, where present
  std::string channels;                 // ComponentsConfiguration (4 bytes), where present; empty: kept
  bool dropThumbnail = true;            // the second directory is unlinked (its bytes cut when last)
};

// Changes the APP1 payload ("Exif" 00 00 and a TIFF structure of either byte order) as `patch` says,
// writing over the values of existing entries only: every other byte stays. A SHORT pixel size
// that the new value does not fit becomes a LONG in the same entry. False, with `payload`
// unchanged, when it is no EXIF payload or its structure cannot be walked; nothing outside it is
// ever read or written.
bool PatchExifBlock(std::vector<uint8_t>& payload, const TExifPatch& patch);

}  // namespace qv
