#pragma once
// The output choices beyond the conversion settings: each one off by default, so that a run with
// none of them writes the same bytes as before they existed. The batch tool sets them from its
// flags, the window from its Options menu (remembered between sessions); both hand them to the
// driver in TConvertOptions::output.
#include <cstdint>
#include <optional>
#include <string>

namespace qv {

enum class TOutputFormat { Jpeg, WebP, Png };

enum class TMetadataMode {
  Rebuild,  // the conversion's own EXIF block from the source's fields, IPTC and markers carried over
  Keep,     // the source's EXIF, XMP and ICC unchanged except what the conversion makes false
  Strip,    // no EXIF, IPTC, XMP or comments; an ICC profile stays (it is colour, not metadata)
};

struct TOutputOptions {
  TOutputFormat format = TOutputFormat::Jpeg;
  bool noEnlarge = false;   // a photo the size rule would enlarge keeps its size
  bool autoOrient = false;  // pixels turned upright from the EXIF/TIFF orientation, Orientation 1 written
  bool ycbcr = false;       // YCbCr 4:2:0 with a JFIF marker instead of RGB-coded colour
  bool keepDates = false;   // the output's modification and access times set to the source's
  TMetadataMode metadata = TMetadataMode::Rebuild;
  uint64_t targetSize = 0;  // bytes; the highest quality 10…100 whose output fits; 0: off

  bool operator==(const TOutputOptions&) const = default;
};

// "jpeg", "webp", "png"; and back (lower case only). Nothing for any other text.
const char* FormatName(TOutputFormat format);
std::optional<TOutputFormat> ParseFormat(const std::string& text);

// The target extension of a format: ".jpg", ".webp", ".png".
const char* ExtensionFor(TOutputFormat format);

// "rebuild", "keep", "strip"; and back.
const char* MetadataName(TMetadataMode mode);
std::optional<TMetadataMode> ParseMetadata(const std::string& text);

// A text for the in-place journal's signature: empty when every choice is off, so that journals of
// runs without options keep their signature.
std::string OutputSignature(const TOutputOptions& options);

}  // namespace qv
