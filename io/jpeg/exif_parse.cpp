// Reading the TIFF structure inside an EXIF APP1 payload.
//
// The block comes straight from a file, so every position is checked in 64 bits against the block
// before it is read, and a count that promises more than the block holds is cut to what is there.
// Only the first two directories of the chain and the EXIF sub-directory are ever visited, so a
// chain that loops cannot keep the reader going.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "image/numeric.h"
#include "io/jpeg/exif.h"
#include "io/jpeg/jpeg_codec.h"
#include "sys/stream.h"

namespace qv {

namespace {

// Field types as a TIFF directory entry numbers them.
constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kSByte = 6, kUndefined = 7,
                   kSShort = 8;

// Texts this long or longer are not read at all.
constexpr uint32_t kMaxTextCount = 1048576;

struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;      // the value-or-offset field as a number in the block's byte order
  uint64_t fieldPos = 0;   // where that field stands, for values kept inside it
};

struct Directory {
  std::vector<Entry> entries;
  // The first entry with the tag counts.
  const Entry* Find(uint16_t tag) const {
    for (const Entry& e : entries)
      if (e.tag == tag) return &e;
    return nullptr;
  }
};

class TiffBlock {
 public:
  TiffBlock(std::span<const uint8_t> data, bool littleEndian) : d_(data), le_(littleEndian) {}

  uint64_t Size() const { return d_.size(); }
  bool Has(uint64_t pos, uint64_t len) const { return pos <= d_.size() && len <= d_.size() - pos; }

  bool U8(uint64_t pos, uint8_t& v) const {
    if (!Has(pos, 1)) return false;
    v = d_[pos];
    return true;
  }
  bool U16(uint64_t pos, uint16_t& v) const {
    if (!Has(pos, 2)) return false;
    v = le_ ? static_cast<uint16_t>(d_[pos] | d_[pos + 1] << 8)
            : static_cast<uint16_t>(d_[pos] << 8 | d_[pos + 1]);
    return true;
  }
  bool U32(uint64_t pos, uint32_t& v) const {
    if (!Has(pos, 4)) return false;
    const uint32_t b0 = d_[pos], b1 = d_[pos + 1], b2 = d_[pos + 2], b3 = d_[pos + 3];
    v = le_ ? (b0 | b1 << 8 | b2 << 16 | b3 << 24) : (b0 << 24 | b1 << 16 | b2 << 8 | b3);
    return true;
  }
  // Up to `len` bytes from `pos`, cut at the end of the block.
  std::string Bytes(uint64_t pos, uint64_t len) const {
    if (pos >= d_.size()) return {};
    const uint64_t n = std::min<uint64_t>(len, d_.size() - pos);
    return std::string(reinterpret_cast<const char*>(d_.data() + pos), static_cast<size_t>(n));
  }
  std::span<const uint8_t> Span(uint64_t pos, uint64_t len) const {
    if (pos >= d_.size()) return {};
    return d_.subspan(static_cast<size_t>(pos), static_cast<size_t>(std::min<uint64_t>(len, d_.size() - pos)));
  }

  // The directory at `offset`, with the entries that lie inside the block; none when even its
  // entry count is outside. `next` receives the offset of the following directory (0 for none).
  std::optional<Directory> ReadDirectory(uint64_t offset, uint32_t* next = nullptr) const {
    if (next) *next = 0;
    uint16_t n = 0;
    if (!U16(offset, n)) return std::nullopt;
    Directory dir;
    const uint64_t first = offset + 2;
    const uint64_t fit = (Size() - first) / 12;
    const uint64_t count = std::min<uint64_t>(n, fit);
    dir.entries.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t p = first + 12 * i;
      Entry e;
      U16(p, e.tag);
      U16(p + 2, e.type);
      U32(p + 4, e.count);
      U32(p + 8, e.value);
      e.fieldPos = p + 8;
      dir.entries.push_back(e);
    }
    if (next) {
      const uint64_t after = first + 12 * static_cast<uint64_t>(n);
      uint32_t v = 0;
      // An offset back to the same directory, one that reads as negative or one outside the block
      // ends the chain.
      if (after < Size() && U32(after, v) && v != offset && static_cast<int32_t>(v) >= 0 && v < Size())
        *next = v;
    }
    return dir;
  }

  // --- value rules ---

  // One number: the first 16-bit value of a SHORT field, the first byte of a byte-sized one, the
  // whole field otherwise. The count is not looked at.
  int32_t Integer(const Entry& e) const {
    switch (e.type) {
      case kShort:
      case kSShort: {
        uint16_t v = 0;
        U16(e.fieldPos, v);
        return v;
      }
      case kByte:
      case kSByte:
      case kAscii:
      case kUndefined: {
        uint8_t v = 0;
        U8(e.fieldPos, v);
        return v;
      }
      default:
        return static_cast<int32_t>(e.value);
    }
  }
  int32_t Integer(const Directory& dir, uint16_t tag, int32_t absent) const {
    const Entry* e = dir.Find(tag);
    return e ? Integer(*e) : absent;
  }

  // Element i of a SHORT or LONG array; 0 for other types and for places outside the block.
  int32_t Element(const Entry& e, uint32_t i) const {
    if (e.type == kShort) {
      uint16_t v = 0;
      if (e.count == 1)
        U16(e.fieldPos, v);
      else if (e.count == 2)
        U16(e.fieldPos + 2 * static_cast<uint64_t>(i & 1), v);
      else if (e.count > 2)
        U16(static_cast<uint64_t>(e.value) + 2 * static_cast<uint64_t>(i), v);
      return v;
    }
    if (e.type == kLong) {
      if (e.count == 1) return static_cast<int32_t>(e.value);
      uint32_t v = 0;
      if (e.count > 1) U32(static_cast<uint64_t>(e.value) + 4 * static_cast<uint64_t>(i), v);
      return static_cast<int32_t>(v);
    }
    return 0;
  }
  // How many elements of an array entry the block really holds.
  uint64_t ElementsInBlock(const Entry& e) const {
    if (e.type == kShort) {
      if (e.count <= 2) return e.count;
      return e.value >= Size() ? 0 : std::min<uint64_t>(e.count, (Size() - e.value) / 2);
    }
    if (e.type == kLong) {
      if (e.count <= 1) return e.count;
      return e.value >= Size() ? 0 : std::min<uint64_t>(e.count, (Size() - e.value) / 4);
    }
    return 0;  // other types have no elements to compare (every one reads as 0)
  }

  // Element i of a rational array: signed numerator over signed denominator, a zero denominator
  // counting as 1; 0 past the count or outside the block.
  double Rational(const Entry& e, uint32_t i) const {
    if (i >= e.count) return 0;
    const uint64_t p = static_cast<uint64_t>(e.value) + 8 * static_cast<uint64_t>(i);
    uint32_t num = 0, den = 0;
    if (!U32(p, num) || !U32(p + 4, den)) return 0;
    const int32_t n = static_cast<int32_t>(num);
    const int32_t dv = den == 0 ? 1 : static_cast<int32_t>(den);
    return static_cast<double>(n) / static_cast<double>(dv);
  }
  double Rational(const Directory& dir, uint16_t tag, uint32_t i = 0) const {
    const Entry* e = dir.Find(tag);
    return e ? Rational(*e, i) : 0;
  }

  // A text keeps every byte the entry counts, its terminating zero included; values of up to four
  // bytes stand in the entry itself.
  std::string Text(const Entry& e) const {
    if (e.count >= kMaxTextCount) return {};
    if (e.count <= 4) return Bytes(e.fieldPos, e.count);
    return Bytes(e.value, e.count);
  }
  std::string Text(const Directory& dir, uint16_t tag) const {
    const Entry* e = dir.Find(tag);
    return e ? Text(*e) : std::string();
  }
  // Version strings: up to four bytes inside the entry, in the order the block stores them.
  std::string InlineText(const Directory& dir, uint16_t tag) const {
    const Entry* e = dir.Find(tag);
    if (!e || e->count < 1 || e->count > 4) return {};
    return Bytes(e->fieldPos, e->count);
  }

 private:
  std::span<const uint8_t> d_;
  bool le_;
};

// The byte order of the structure, or none when the mark is neither "II" nor "MM" or the 8-byte
// header is not all there.
std::optional<bool> ByteOrder(std::span<const uint8_t> tiff) {
  if (tiff.size() < 8) return std::nullopt;
  if (tiff[0] == 'I' && tiff[1] == 'I') return true;
  if (tiff[0] == 'M' && tiff[1] == 'M') return false;
  return std::nullopt;
}

// Directory number `index` (0 or 1) of the chain; none when the chain is shorter.
std::optional<Directory> ChainDirectory(const TiffBlock& block, int index) {
  uint32_t offset = 0;
  if (!block.U32(4, offset) || offset == 0) return std::nullopt;
  for (int k = 0;; ++k) {
    uint32_t next = 0;
    std::optional<Directory> dir = block.ReadDirectory(offset, &next);
    if (!dir) return std::nullopt;
    if (k == index) return dir;
    if (next == 0) return std::nullopt;
    offset = next;
  }
}

// All elements of BitsPerSample must be equal; a directory where they differ describes no image
// and reports nothing.
bool SampleDepthsAgree(const TiffBlock& block, const Directory& dir) {
  const Entry* e = dir.Find(258);
  if (!e) return true;
  const uint64_t n = block.ElementsInBlock(*e);
  if (n < 2) return true;
  const int32_t first = block.Element(*e, 0);
  for (uint64_t i = 1; i < n; ++i)
    if (block.Element(*e, static_cast<uint32_t>(i)) != first) return false;
  return true;
}

// What the main directory and the EXIF sub-directory say, into a fresh parameter set.
void ReportTags(const TiffBlock& block, const Directory& dir, TIOParamsVals& p) {
  p.TiffImageDescription = block.Text(dir, 270);
  p.ExifMake = block.Text(dir, 271);
  p.ExifModel = block.Text(dir, 272);
  p.SetTiffOrientation(block.Integer(dir, 274, 1));
  const int32_t unit = block.Integer(dir, 296, 2);
  p.ExifResolutionUnit = unit;
  p.ExifSoftware = block.Text(dir, 305);
  p.ExifDateTime = block.Text(dir, 306);
  for (uint32_t i = 0; i < 2; ++i) p.ExifWhitePoint[i] = block.Rational(dir, 318, i);
  for (uint32_t i = 0; i < 6; ++i) p.ExifPrimaryChromaticities[i] = block.Rational(dir, 319, i);
  for (uint32_t i = 0; i < 3; ++i) p.ExifYCbCrCoefficients[i] = block.Rational(dir, 529, i);
  p.ExifYCbCrPositioning = block.Integer(dir, 531, 0);
  for (uint32_t i = 0; i < 6; ++i) p.ExifReferenceBlackWhite[i] = block.Rational(dir, 532, i);
  p.ExifCopyright = block.Text(dir, 33432);
  p.ExifArtist = block.Text(dir, 315);
  for (const Entry& e : dir.entries) p.ExifTagsRead.insert(e.tag);

  // The EXIF sub-directory; without one every field of it stays 0 or empty.
  Directory exif;
  const int32_t exifOffset = block.Integer(dir, 34665, 0);
  if (exifOffset > 0) {
    if (std::optional<Directory> d = block.ReadDirectory(static_cast<uint32_t>(exifOffset))) exif = std::move(*d);
    p.ExifPresent = true;
  }
  for (const Entry& e : exif.entries) p.ExifTagsRead.insert(e.tag);
  p.ExifExposureTime = block.Rational(exif, 33434);
  p.ExifFNumber = block.Rational(exif, 33437);
  p.ExifExposureProgram = block.Integer(exif, 34850, 0);
  if (const Entry* e = exif.Find(34855)) {
    p.ExifIsoSpeedRatings[0] = block.Element(*e, 0);
    // A single rating stays single: the element rule would repeat it as a second one.
    p.ExifIsoSpeedRatings[1] = e->count >= 2 ? block.Element(*e, 1) : 0;
  }
  p.ExifVersion = block.InlineText(exif, 36864);
  p.ExifDateTimeOriginal = block.Text(exif, 36867);
  p.ExifDateTimeDigitized = block.Text(exif, 36868);
  p.ExifCompressedBitsPerPixel = block.Rational(exif, 37122);
  p.ExifShutterSpeedValue = block.Rational(exif, 37377);
  p.ExifApertureValue = block.Rational(exif, 37378);
  p.ExifBrightnessValue = block.Rational(exif, 37379);
  p.ExifExposureBiasValue = block.Rational(exif, 37380);
  p.ExifMaxApertureValue = block.Rational(exif, 37381);
  p.ExifSubjectDistance = block.Rational(exif, 37382);
  p.ExifMeteringMode = block.Integer(exif, 37383, 0);
  p.ExifLightSource = block.Integer(exif, 37384, 0);
  p.ExifFlash = block.Integer(exif, 37385, 0);
  p.ExifFocalLength = block.Rational(exif, 37386);
  // The comment starts with an 8-byte character-code prefix.
  const std::string comment = block.Text(exif, 37510);
  if (comment.empty()) {
    p.ExifUserComment.clear();
  } else {
    p.ExifUserCommentCode = comment.substr(0, 8);
    p.ExifUserComment = comment.size() > 8 ? comment.substr(8) : std::string();
  }
  p.ExifSubsecTime = block.Text(exif, 37520);
  p.ExifSubsecTimeOriginal = block.Text(exif, 37521);
  p.ExifSubsecTimeDigitized = block.Text(exif, 37522);
  p.ExifFlashpixVersion = block.InlineText(exif, 40960);
  p.ExifComponentsConfiguration = block.InlineText(exif, 37121);
  p.ExifColorSpace = block.Integer(exif, 40961, 0);
  p.ExifPixelXDimension = block.Integer(exif, 40962, 0);
  p.ExifPixelYDimension = block.Integer(exif, 40963, 0);
  p.ExifRelatedSoundFile = block.Text(exif, 40964);
  p.ExifFocalPlaneXResolution = block.Rational(exif, 41486);
  p.ExifFocalPlaneYResolution = block.Rational(exif, 41487);
  p.ExifFocalPlaneResolutionUnit = block.Integer(exif, 41488, 0);
  p.ExifExposureIndex = block.Rational(exif, 41493);
  p.ExifSensingMethod = block.Integer(exif, 41495, 0);
  p.ExifFileSource = block.Integer(exif, 41728, 0);
  p.ExifSceneType = block.Integer(exif, 41729, 0);

  // Resolution in dots per inch; a block without one gets the default resolution.
  const double f = unit == 3 ? 2.54 : 1.0;
  int32_t dpiX = Trunc32(block.Rational(dir, 282) * f);
  int32_t dpiY = Trunc32(block.Rational(dir, 283) * f);
  p.SetDpiX(dpiX != 0 ? dpiX : DefaultDpiX);
  p.SetDpiY(dpiY != 0 ? dpiY : DefaultDpiY);
}

// The thumbnail of the second directory, when it is a JPEG stream (compression 6) held in the
// block. Other thumbnail kinds leave the bitmap as it is.
void DecodeThumbnail(const TiffBlock& block, const Directory& dir, TQvBitmap& thumbnail) {
  if (!SampleDepthsAgree(block, dir)) return;
  if (block.Integer(dir, 259, 1) != 6 || block.Integer(dir, 512, 0) >= 2) return;
  const uint64_t start = static_cast<uint32_t>(block.Integer(dir, 513, 0));
  if (start >= block.Size()) return;
  const int32_t length = block.Integer(dir, 514, 0);
  const uint64_t left = block.Size() - start;
  const uint64_t n = length > 0 ? std::min<uint64_t>(static_cast<uint64_t>(length), left) : left;
  sys::MemoryStream jpeg(block.Span(start, n));
  TIOParamsVals scratch;
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  DecodeJpegStream(jpeg, nullptr, thumbnail, scratch, progress, false, false);
}

}  // namespace

bool ParseExifBlock(std::span<const uint8_t> data, TIOParamsVals& params) {
  if (data.size() < 6 || std::memcmp(data.data(), "Exif", 4) != 0 || data[4] != 0) return false;
  const std::span<const uint8_t> tiff = data.subspan(6);

  // A scratch set starts from the reset values, so fields the block does not give end up reset.
  TIOParamsVals scratch(params.OwnerIO());
  if (!params.ExifThumbnail) params.ExifThumbnail = std::make_unique<TQvBitmap>();

  const std::optional<bool> littleEndian = ByteOrder(tiff);
  std::optional<TiffBlock> block;
  if (littleEndian) block.emplace(tiff, *littleEndian);

  if (block) {
    std::optional<Directory> main = ChainDirectory(*block, 0);
    if (main && SampleDepthsAgree(*block, *main)) ReportTags(*block, *main, scratch);
  }
  CopyExifFields(scratch, params);
  params.ExifPresent = true;

  if (block) {
    if (std::optional<Directory> second = ChainDirectory(*block, 1))
      DecodeThumbnail(*block, *second, *params.ExifThumbnail);
  }
  return true;
}

void CopyExifFields(const TIOParamsVals& source, TIOParamsVals& target) {
  target.ExifImageDescription = source.TiffImageDescription;
  target.ExifMake = source.ExifMake;
  target.ExifModel = source.ExifModel;
  target.SetExifOrientation(source.ExifOrientation());
  target.SetDpiX(Trunc32(source.ExifXResolution()));
  target.SetDpiY(Trunc32(source.ExifYResolution()));
  target.ExifResolutionUnit = source.ExifResolutionUnit;
  target.ExifSoftware = source.ExifSoftware;
  target.ExifDateTime = source.ExifDateTime;
  target.ExifWhitePoint = source.ExifWhitePoint;
  target.ExifPrimaryChromaticities = source.ExifPrimaryChromaticities;
  target.ExifYCbCrCoefficients = source.ExifYCbCrCoefficients;
  target.ExifYCbCrPositioning = source.ExifYCbCrPositioning;
  target.ExifReferenceBlackWhite = source.ExifReferenceBlackWhite;
  target.ExifCopyright = source.ExifCopyright;
  target.ExifArtist = source.ExifArtist;

  target.ExifExposureTime = source.ExifExposureTime;
  target.ExifFNumber = source.ExifFNumber;
  target.ExifExposureProgram = source.ExifExposureProgram;
  target.ExifIsoSpeedRatings = source.ExifIsoSpeedRatings;
  target.ExifVersion = source.ExifVersion;
  target.ExifDateTimeOriginal = source.ExifDateTimeOriginal;
  target.ExifDateTimeDigitized = source.ExifDateTimeDigitized;
  target.ExifCompressedBitsPerPixel = source.ExifCompressedBitsPerPixel;
  target.ExifShutterSpeedValue = source.ExifShutterSpeedValue;
  target.ExifApertureValue = source.ExifApertureValue;
  target.ExifBrightnessValue = source.ExifBrightnessValue;
  target.ExifExposureBiasValue = source.ExifExposureBiasValue;
  target.ExifMaxApertureValue = source.ExifMaxApertureValue;
  target.ExifSubjectDistance = source.ExifSubjectDistance;
  target.ExifMeteringMode = source.ExifMeteringMode;
  target.ExifLightSource = source.ExifLightSource;
  target.ExifFlash = source.ExifFlash;
  target.ExifFocalLength = source.ExifFocalLength;
  target.ExifSubsecTime = source.ExifSubsecTime;
  target.ExifSubsecTimeOriginal = source.ExifSubsecTimeOriginal;
  target.ExifSubsecTimeDigitized = source.ExifSubsecTimeDigitized;
  target.ExifFlashpixVersion = source.ExifFlashpixVersion;
  target.ExifColorSpace = source.ExifColorSpace;
  target.ExifPixelXDimension = source.ExifPixelXDimension;
  target.ExifPixelYDimension = source.ExifPixelYDimension;
  target.ExifRelatedSoundFile = source.ExifRelatedSoundFile;
  target.ExifFocalPlaneXResolution = source.ExifFocalPlaneXResolution;
  target.ExifFocalPlaneYResolution = source.ExifFocalPlaneYResolution;
  target.ExifFocalPlaneResolutionUnit = source.ExifFocalPlaneResolutionUnit;
  target.ExifExposureIndex = source.ExifExposureIndex;
  target.ExifSensingMethod = source.ExifSensingMethod;
  target.ExifFileSource = source.ExifFileSource;
  target.ExifSceneType = source.ExifSceneType;
  target.ExifUserComment = source.ExifUserComment;
  target.ExifUserCommentCode = source.ExifUserCommentCode;
  target.ExifComponentsConfiguration = source.ExifComponentsConfiguration;
  target.ExifTagsRead = source.ExifTagsRead;
}

}  // namespace qv
