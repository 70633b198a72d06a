/*
 * Moves EXIF, XMP and ICC blocks between a TEmbeddedMetadata and marker-list entries. Attaching
 * puts each block behind its identifying head under an APP1 or APP2 code; extraction recognises
 * the same heads, strips them and joins the ICC chunks.
 */
#include "io/embedded_metadata.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "io/jpeg_metadata.h"

namespace qv {

namespace {

constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kApp2 = 0xE2;
constexpr std::string_view kExifHead{"Exif\0\0", 6};
constexpr std::string_view kXmpHead{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kIccHead{"ICC_PROFILE\0", 12};

bool HasHead(std::span<const uint8_t> data, std::string_view head) {
  return data.size() >= head.size() && std::memcmp(data.data(), head.data(), head.size()) == 0;
}

void AppendWithHead(TQvMarkerList& markers, uint8_t code, std::string_view head, std::span<const uint8_t> body) {
  // An empty block adds no marker, and one whose head and body together exceed kMaxMarkerPayload
  // is dropped whole rather than cut.
  if (body.empty() || head.size() + body.size() > kMaxMarkerPayload) return;
  std::vector<uint8_t> payload(head.begin(), head.end());
  payload.insert(payload.end(), body.begin(), body.end());
  markers.Append(code, payload);
}

}  // namespace

void AttachEmbeddedMetadata(TIOParamsVals& params, const TEmbeddedMetadata& metadata) {
  TQvMarkerList& markers = params.JpegMarkers;
  AppendWithHead(markers, kApp1, kExifHead, metadata.exif);
  AppendWithHead(markers, kApp1, kXmpHead, metadata.xmp);
  AppendIccMarkers(markers, metadata.icc);
}

TEmbeddedMetadata EmbeddedMetadataOf(const TQvMarkerList& markers) {
  TEmbeddedMetadata out;
  std::map<uint8_t, std::span<const uint8_t>> icc;  // by chunk number
  for (int32_t i = 0; i < markers.Count(); ++i) {
    const std::span<const uint8_t> bytes = markers.BytesAt(i);
    // Only the first EXIF and the first XMP marker are taken; later ones with the same head are
    // passed over.
    if (markers.CodeAt(i) == kApp1 && out.exif.empty() && HasHead(bytes, kExifHead)) {
      out.exif.assign(bytes.begin() + kExifHead.size(), bytes.end());
    } else if (markers.CodeAt(i) == kApp1 && out.xmp.empty() && HasHead(bytes, kXmpHead)) {
      out.xmp.assign(bytes.begin() + kXmpHead.size(), bytes.end());
    } else if (markers.CodeAt(i) == kApp2 && HasHead(bytes, kIccHead) && bytes.size() > kIccHead.size() + 2) {
      // After the ICC head come a sequence-number byte and a count byte, so the chunk's data
      // starts two bytes later; emplace keeps the first chunk of a repeated number.
      icc.emplace(bytes[kIccHead.size()], bytes.subspan(kIccHead.size() + 2));
    }
  }
  // The map orders chunks by number, so the profile is joined in sequence whatever order the
  // markers arrived in.
  for (const auto& [number, chunk] : icc) out.icc.insert(out.icc.end(), chunk.begin(), chunk.end());
  return out;
}

}  // namespace qv
