// Telling a file's format from its first bytes.
#include <array>
#include <cstring>

#include "io/image_io.h"
#include "io/jpeg/jpeg_codec.h"

namespace qv {

namespace {

// Reads up to n bytes from the current position; fewer when the stream is shorter.
std::vector<uint8_t> Peek(sys::Stream& s, size_t n) {
  std::vector<uint8_t> buf(n);
  // A negative Read result is clamped to zero, so the buffer then comes back empty instead of
  // being resized to a huge length.
  buf.resize(static_cast<size_t>(std::max<int64_t>(0, s.Read(buf))));
  return buf;
}

bool StartsWith(const std::vector<uint8_t>& b, const void* sig, size_t n) {
  return b.size() >= n && std::memcmp(b.data(), sig, n) == 0;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool IsPng(const std::vector<uint8_t>& b) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return StartsWith(b, sig, 8);
}

// Icon and cursor directories: reserved 0, the resource type (1 icon, 2 cursor), at least one
// entry, and a first entry whose reserved byte is 0 and whose image lies behind the directory.
bool IsIconDirectory(const std::vector<uint8_t>& b, int64_t size, uint16_t type) {
  // 22 bytes cover the 6-byte directory header and the first 16-byte entry; the entry's reserved
  // byte is its fourth, at offset 9, and its image size and offset are its last two little-endian
  // 32-bit fields.
  if (b.size() < 22 || Le16(&b[0]) != 0 || Le16(&b[2]) != type) return false;
  const uint16_t count = Le16(&b[4]);
  if (count == 0) return false;
  if (b[6 + 3] != 0) return false;
  const uint32_t bytes = b[14] | (b[15] << 8) | (b[16] << 16) | (uint32_t(b[17]) << 24);
  const uint32_t offset = b[18] | (b[19] << 8) | (b[20] << 16) | (uint32_t(b[21]) << 24);
  // The image must start past every directory entry and inside the stream: with one entry the
  // offset must be at least 22, with two at least 38.
  return bytes > 0 && offset >= 6u + 16u * count && int64_t(offset) < size;
}

// Targa has no signature: the header's fields must hold values the format allows.
bool IsTarga(const std::vector<uint8_t>& b) {
  if (b.size() < 18) return false;
  const uint8_t map_type = b[1], image_type = b[2], map_bits = b[7], depth = b[16], descriptor = b[17];
  if (map_type > 1) return false;
  if (image_type != 1 && image_type != 2 && image_type != 3 && image_type != 9 && image_type != 10 && image_type != 11)
    return false;
  if (map_type == 1 && map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return false;
  // Image types 1 and 9 are refused when the header says there is no colour map.
  if (map_type == 0 && (image_type == 1 || image_type == 9)) return false;
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
  if (descriptor & 0xC0) return false;
  return Le16(&b[12]) > 0 && Le16(&b[14]) > 0;
}

// "P1" to "P6" followed by white space.
bool IsPortableAnymap(const std::vector<uint8_t>& b) {
  return b.size() >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' &&
         (b[2] == ' ' || b[2] == '\t' || b[2] == '\r' || b[2] == '\n' || b[2] == '#');
}

bool IsJp2(const std::vector<uint8_t>& b) {
  static const uint8_t sig[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return StartsWith(b, sig, 12);
}

bool IsJ2k(const std::vector<uint8_t>& b) {
  static const uint8_t sig[4] = {0xFF, 0x4F, 0xFF, 0x51};
  return StartsWith(b, sig, 4);
}

}  // namespace

// Registered content tests run first, in registry order, each from the starting position, which is
// restored after every test; the first to accept gives the type. Otherwise the built-in checks
// below run on up to 128 peeked bytes. Any exception ends in 0 with the position restored.
int32_t TQvImageIO::DetectStreamType(sys::Stream& stream) {
  const int64_t start = stream.Position();
  try {
    for (const auto& r : registry_) {
      if (!r.ContentTest) continue;
      stream.Seek(start);
      const bool accepted = r.ContentTest(stream);
      stream.Seek(start);
      if (accepted) return r.Info.FileType;
    }
    const int64_t size = stream.Size();
    stream.Seek(start);
    const std::vector<uint8_t> b = Peek(stream, 128);
    stream.Seek(start);
    auto starts = [&](const char* s, size_t n) { return StartsWith(b, s, n); };

    // The same checks in the same order as the step-ordered content tests in formats.cpp, without
    // WebP, HEIF and AVIF; the size conditions use the whole stream's size, not the count of bytes
    // peeked.
    if (size > 12 && starts("JFIF\0", 5)) return 3;
    if (size > 13 && starts("GIF", 3)) return 2;
    if (size > 12 && starts("PCX2\0", 5)) return 4;
    if (size > 4 && starts("PCX\0", 4)) return 4;
    if (size > 14 && starts("BM", 2)) return 5;
    if (size > 128 && b.size() >= 2 && b[0] == 0x0A && b[1] <= 5) return 4;
    if (size > 12 && starts("TIFF\0", 5)) return 1;
    if (size > 8 && (starts("II", 2) || starts("MM", 2))) return 1;
    if (size > 8 && IsPng(b)) return 8;
    if (IsIconDirectory(b, size, 1)) return 6;
    if (IsIconDirectory(b, size, 2)) return 7;
    if (IsTarga(b)) return 11;
    if (IsPortableAnymap(b)) return 12;
    // LocateJpegStart reads the stream itself and can move it, hence the seek back before any
    // return.
    const int32_t jpeg_at = LocateJpegStart(stream);
    stream.Seek(start);
    if (jpeg_at >= 0) return 3;
    if (IsJp2(b)) return 13;
    if (IsJ2k(b)) return 14;
    if (b.size() >= 12 && starts("RIFF", 4) && std::memcmp(&b[8], "AVI ", 4) == 0) return 15;
  } catch (...) {
    stream.Seek(start);
    return 0;
  }
  stream.Seek(start);
  return 0;
}

// Returns 0 when the file cannot be opened, when detection throws and when nothing matches.
int32_t TQvImageIO::DetectFileType(const std::filesystem::path& fileName, bool checkExtension) {
  int32_t type = 0;
  try {
    auto stream = sys::FileStream::OpenRead(fileName);
    if (!stream) return 0;
    type = DetectStreamType(*stream);
  } catch (...) {
    return 0;
  }
  // With checkExtension the lower-cased extension, dot dropped, must name a known format. Contents
  // detected as an icon or cursor directory take the extension's type; any other type must equal
  // the extension's, or 0 is returned.
  if (checkExtension && type != 0) {
    std::string ext = LowerExtension(fileName);
    if (!ext.empty()) ext.erase(0, 1);
    const TQvFormatRecord* rec = FindFormatByExtension(ext);
    if (!rec) return 0;
    if (type == 6 || type == 7) return rec->Info.FileType;
    if (rec->Info.FileType != type) return 0;
  }
  return type;
}

}  // namespace qv
