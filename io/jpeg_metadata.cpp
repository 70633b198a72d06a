#include "io/jpeg_metadata.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "image/numeric.h"
#include "io/jpeg/exif.h"
#include "io/jpeg/exif_patch.h"

namespace qv {

namespace {
constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp2 = 0xE2;
constexpr uint8_t kApp13 = 0xED;
constexpr uint8_t kApp0 = 0xE0;
constexpr uint8_t kApp15 = 0xEF;
constexpr uint8_t kComment = 0xFE;

// "ICC_PROFILE", a zero, the chunk's number (from 1) and the number of chunks.
constexpr std::string_view kIccHead{"ICC_PROFILE\0", 12};
constexpr size_t kIccChunkHead = kIccHead.size() + 2;
constexpr size_t kIccChunkMax = kMaxMarkerPayload - kIccChunkHead;

bool StartsWith(std::span<const uint8_t> data, std::string_view head) {
  return data.size() >= head.size() && std::memcmp(data.data(), head.data(), head.size()) == 0;
}

bool IsExif(std::span<const uint8_t> data) { return data.size() >= 6 && StartsWith(data, std::string_view("Exif\0", 5)); }

// The first APP1 that holds EXIF data: an XMP packet or anything else may stand before it.
int32_t FindExif(const TQvMarkerList& markers) {
  for (int32_t i = 0; i < markers.Count(); ++i)
    if (markers.CodeAt(i) == kApp1 && IsExif(markers.BytesAt(i))) return i;
  return -1;
}

bool IsIccChunk(const TQvMarkerList& markers, int32_t i) {
  return markers.CodeAt(i) == kApp2 && StartsWith(markers.BytesAt(i), kIccHead);
}

// The colour space an ICC profile describes: bytes 16 to 19 of its header ("RGB ", "GRAY", "CMYK"),
// read from the chunk numbered 1 (the first chunk when none is). Empty when it cannot be read.
std::string_view IccColourSpace(const TQvMarkerList& markers) {
  int32_t first = -1;
  for (int32_t i = 0; i < markers.Count(); ++i) {
    if (!IsIccChunk(markers, i)) continue;
    if (first < 0) first = i;
    if (markers.BytesAt(i).size() > kIccHead.size() && markers.BytesAt(i)[kIccHead.size()] == 1) {
      first = i;
      break;
    }
  }
  if (first < 0) return {};
  const std::span<const uint8_t> chunk = markers.BytesAt(first);
  const size_t at = kIccChunkHead + 16;
  if (chunk.size() < at + 4) return {};
  return std::string_view(reinterpret_cast<const char*>(chunk.data() + at), 4);
}

// The profile space a JPEG written in this colour space needs.
std::string_view OutputSpace(uint8_t jpegColorSpace) {
  switch (jpegColorSpace) {
    case 1: return "GRAY";
    case 3:
    case 4: return "CMYK";
    default: return "RGB ";
  }
}

// A viewer reads the pixels through the attached profile: one made for CMYK or grey data turns
// RGB pixels into nonsense colours. A profile of another colour space (or one whose space cannot be
// read) is left out; the pixels are then taken as sRGB, as without a profile.
void DropForeignIccProfile(TQvMarkerList& markers, uint8_t jpegColorSpace) {
  if (IccColourSpace(markers) == OutputSpace(jpegColorSpace)) return;
  for (int32_t i = markers.Count() - 1; i >= 0; --i)
    if (IsIccChunk(markers, i)) markers.Remove(i);
}

// The channel order EXIF states for a JPEG coded in this colour space: Y Cb Cr, R G B or Y alone;
// empty for CMYK, which EXIF has no code for.
std::string ChannelCodes(uint8_t jpegColorSpace) {
  switch (jpegColorSpace) {
    case 0: return std::string("\4\5\6\0", 4);
    case 1: return std::string("\1\0\0\0", 4);
    case 2: return std::string("\1\2\3\0", 4);
    default: return {};
  }
}

constexpr std::string_view kXmpHead{"http://ns.adobe.com/xap/1.0/\0", 29};

// The XMP packet's orientation (tiff:Orientation, as attribute or element) set to 1, digit for
// digit, so that no reader finds it saying otherwise than the EXIF block.
std::vector<uint8_t> UprightXmp(std::span<const uint8_t> packet) {
  std::vector<uint8_t> out(packet.begin(), packet.end());
  const std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
  constexpr std::string_view kName = "tiff:Orientation";
  for (size_t at = text.find(kName); at != std::string_view::npos; at = text.find(kName, at + 1)) {
    size_t i = at + kName.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '=' || text[i] == '"' || text[i] == '\'' || text[i] == '>'))
      ++i;
    if (i < text.size() && text[i] >= '2' && text[i] <= '8' && (i + 1 == text.size() || text[i + 1] < '0' || text[i + 1] > '9'))
      out[i] = '1';
  }
  return out;
}

void UprightXmpMarkers(TQvMarkerList& markers) {
  for (int32_t i = 0; i < markers.Count(); ++i)
    if (markers.CodeAt(i) == kApp1 && StartsWith(markers.BytesAt(i), kXmpHead))
      markers.Replace(i, kApp1, UprightXmp(markers.BytesAt(i)));
}

// Every application marker but the ICC profile's chunks, and every comment.
void StripMarkers(TQvMarkerList& markers) {
  for (int32_t i = markers.Count() - 1; i >= 0; --i) {
    const uint8_t code = markers.CodeAt(i);
    const bool application = code >= kApp0 && code <= kApp15;
    if ((application && !IsIccChunk(markers, i)) || code == kComment) markers.Remove(i);
  }
}

}  // namespace

void JpegAfterLoad(TIOParamsVals& params) {
  const int32_t iptc = params.JpegMarkers.FindCode(kApp13);
  if (iptc >= 0) params.IptcInfo.ParseIptcBlock(params.JpegMarkers.BytesAt(iptc));

  const int32_t exif = FindExif(params.JpegMarkers);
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

void JpegBeforeSave(TIOParamsVals& params, int32_t outputWidth, int32_t outputHeight) {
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
    // The size tags describe the file being written, not the photo it was made from.
    if (outputWidth > 0 && outputHeight > 0) {
      params.ExifPixelXDimension = outputWidth;
      params.ExifPixelYDimension = outputHeight;
    }
    // The source's channel order says how the source was coded; this file may be coded otherwise
    // (the conversion writes R G B as they are).
    if (!params.ExifComponentsConfiguration.empty())
      params.ExifComponentsConfiguration = ChannelCodes(params.JpegColorSpace);
    const std::vector<uint8_t> block = BuildExifBlock(params);
    const int32_t at = FindExif(params.JpegMarkers);
    // Like the IPTC block: one that no marker can carry is left out rather than failing the save.
    if (block.size() > kMaxMarkerPayload) {
    } else if (at >= 0) {
      params.JpegMarkers.Replace(at, kApp1, block);
    } else {
      params.JpegMarkers.Append(kApp1, block);
    }
  }

  DropForeignIccProfile(params.JpegMarkers, params.JpegColorSpace);
}

void PrepareMetadata(TIOParamsVals& params, TMetadataKeeping keeping, bool upright, int32_t outputWidth,
                     int32_t outputHeight) {
  if (upright) params.SetTiffOrientation(1);
  if (keeping == TMetadataKeeping::Keep) {
    const int32_t at = FindExif(params.JpegMarkers);
    if (at >= 0) {
      const std::span<const uint8_t> own = params.JpegMarkers.BytesAt(at);
      std::vector<uint8_t> block(own.begin(), own.end());
      TExifPatch patch;
      patch.width = outputWidth;
      patch.height = outputHeight;
      if (upright) patch.orientation = 1;
      patch.channels = ChannelCodes(params.JpegColorSpace);
      PatchExifBlock(block, patch);  // a block that cannot be walked stays as it came
      params.JpegMarkers.Replace(at, kApp1, block);
      // The block in the list is the one to write: no rebuild replaces it.
      params.ExifPresent = false;
    }
  }
  JpegBeforeSave(params, outputWidth, outputHeight);
  if (keeping == TMetadataKeeping::Strip) {
    StripMarkers(params.JpegMarkers);
    params.ExifPresent = false;
    params.IptcInfo.Clear();
    params.IptcInfo.Modified = false;
  }
  if (upright) UprightXmpMarkers(params.JpegMarkers);
}

void AppendIccMarkers(TQvMarkerList& markers, std::span<const uint8_t> icc) {
  const size_t chunks = (icc.size() + kIccChunkMax - 1) / kIccChunkMax;
  if (chunks == 0 || chunks > 255) return;
  for (size_t k = 0; k < chunks; ++k) {
    const size_t from = k * kIccChunkMax, n = std::min(kIccChunkMax, icc.size() - from);
    std::vector<uint8_t> chunk(kIccHead.begin(), kIccHead.end());
    chunk.push_back(static_cast<uint8_t>(k + 1));
    chunk.push_back(static_cast<uint8_t>(chunks));
    const std::span<const uint8_t> part = icc.subspan(from, n);
    chunk.insert(chunk.end(), part.begin(), part.end());
    markers.Append(kApp2, chunk);
  }
}

void TiffMetadataToJpeg(TIOParamsVals& params) {
  TQvMarkerList& markers = params.JpegMarkers;
  AppendIccMarkers(markers, params.TiffIccProfile);

  if (params.IptcInfo.Count() > 0) {
    const std::vector<uint8_t> block = params.IptcInfo.BuildIptcBlock(true);
    if (!block.empty() && block.size() <= kMaxMarkerPayload) markers.Append(kApp13, block);
  }

  // The directory's own texts and settings are the photo's EXIF data, with or without an EXIF
  // sub-directory. A directory with no text and the normal orientation (as most tools write for
  // every TIFF) gives no EXIF block of its own.
  if (params.ExifImageDescription.empty()) params.ExifImageDescription = params.TiffImageDescription;
  const bool texts = !params.ExifImageDescription.empty() || !params.ExifMake.empty() || !params.ExifModel.empty() ||
                     !params.ExifSoftware.empty() || !params.ExifDateTime.empty() || !params.ExifArtist.empty() ||
                     !params.ExifCopyright.empty();
  if (!texts && params.TiffOrientation() == 1) return;
  params.ExifPresent = true;
  // A JPEG's EXIF block names its format version, its channel order (set from the colour space
  // at the save), the colour space of its pixels (sRGB unless a profile says otherwise) and its
  // chroma siting. A TIFF has none of these; they describe the JPEG being made.
  if (params.ExifVersion.empty()) params.ExifVersion = "0230";
  if (params.ExifFlashpixVersion.empty()) params.ExifFlashpixVersion = "0100";
  if (params.ExifComponentsConfiguration.empty()) params.ExifComponentsConfiguration = ChannelCodes(2);
  if (params.ExifColorSpace == 0) params.ExifColorSpace = params.TiffIccProfile.empty() ? 1 : 0xFFFF;
  if (params.ExifYCbCrPositioning == 0) params.ExifYCbCrPositioning = 1;
}

}  // namespace qv
