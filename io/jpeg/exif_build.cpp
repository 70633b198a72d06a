// Making an EXIF APP1 payload from the parameter set.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "image/numeric.h"
#include "io/jpeg/exif.h"

namespace qv {

namespace {

constexpr uint16_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kSRational = 10;
constexpr uint16_t kExifPointerTag = 34665;

// One directory entry before layout: its value bytes, already little-endian.
struct Field {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> bytes;
};

void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Patch32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

class FieldList {
 public:
  // Texts carry one terminating zero; an empty text is left out. Texts read from a file keep the
  // zero the file had, so none is added again: a photo saved over and over keeps its texts.
  void Ascii(uint16_t tag, const std::string& s) {
    if (s.empty()) return;
    Field f{tag, kAscii, 0, {}};
    f.bytes.assign(s.begin(), s.end());
    if (f.bytes.back() != 0) f.bytes.push_back(0);
    f.count = static_cast<uint32_t>(f.bytes.size());
    fields_.push_back(std::move(f));
  }
  void Short(uint16_t tag, int32_t v) { Shorts(tag, {v}); }
  void Shorts(uint16_t tag, std::initializer_list<int32_t> values) {
    Field f{tag, kShort, static_cast<uint32_t>(values.size()), {}};
    for (int32_t v : values) Put16(f.bytes, static_cast<uint16_t>(v));
    fields_.push_back(std::move(f));
  }
  void Long(uint16_t tag, uint32_t v) {
    Field f{tag, kLong, 1, {}};
    Put32(f.bytes, v);
    fields_.push_back(std::move(f));
  }
  void Rationals(uint16_t tag, std::span<const double> values) { Fractions(tag, kRational, values); }
  void Rational(uint16_t tag, double v) { Fractions(tag, kRational, std::span<const double>(&v, 1)); }
  void SRational(uint16_t tag, double v) { Fractions(tag, kSRational, std::span<const double>(&v, 1)); }
  // A whole number over 1.
  void WholeRational(uint16_t tag, double v) {
    Field f{tag, kRational, 1, {}};
    Put32(f.bytes, static_cast<uint32_t>(Trunc32(v)));
    Put32(f.bytes, 1);
    fields_.push_back(std::move(f));
  }
  // Version strings stand in the entry itself, so at most four bytes of them fit; longer ones
  // (only a damaged file gives them) are cut, empty ones left out.
  void Version(uint16_t tag, const std::string& s) {
    if (s.empty()) return;
    const size_t n = std::min<size_t>(s.size(), 4);
    Field f{tag, kUndefined, static_cast<uint32_t>(n), {}};
    f.bytes.assign(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    fields_.push_back(std::move(f));
  }

  std::vector<Field>& Fields() { return fields_; }

 private:
  // Fractions keep as many decimal places as fit: the denominator starts at 10^6 and loses a
  // decimal while the numerator would pass 2,147,483,640. The size of the value decides, so a
  // large negative value gets a smaller denominator just as a large positive one does; the
  // denominator never drops below 1.
  void Fractions(uint16_t tag, uint16_t type, std::span<const double> values) {
    Field f{tag, type, static_cast<uint32_t>(values.size()), {}};
    for (double v : values) {
      int64_t den = 1000000;
      while (den > 1 && static_cast<double>(den) * std::fabs(v) > 2147483640.0) den /= 10;
      int64_t num = Round64(static_cast<double>(den) * v);
      if (type == kSRational) {
        num = std::clamp<int64_t>(num, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
      } else {
        num = std::clamp<int64_t>(num, 0, std::numeric_limits<uint32_t>::max());
      }
      Put32(f.bytes, static_cast<uint32_t>(num));
      Put32(f.bytes, static_cast<uint32_t>(den));
    }
    fields_.push_back(std::move(f));
  }

  std::vector<Field> fields_;
};

// A directory entry, 12 bytes, with its value or the offset of its value.
struct Placed {
  uint16_t tag;
  std::vector<uint8_t> entry;
};

// Writes each value that does not fit in an entry's 4 bytes at the current end of `tiff`; values
// of up to 4 bytes stand in the entry itself.
std::vector<Placed> PlaceValues(std::vector<uint8_t>& tiff, const std::vector<Field>& fields) {
  std::vector<Placed> placed;
  for (const Field& f : fields) {
    Placed p{f.tag, {}};
    Put16(p.entry, f.tag);
    Put16(p.entry, f.type);
    Put32(p.entry, f.count);
    if (f.bytes.size() <= 4) {
      p.entry.insert(p.entry.end(), f.bytes.begin(), f.bytes.end());
      p.entry.resize(12, 0);
    } else {
      Put32(p.entry, static_cast<uint32_t>(tiff.size()));
      tiff.insert(tiff.end(), f.bytes.begin(), f.bytes.end());
    }
    placed.push_back(std::move(p));
  }
  return placed;
}

// Appends a directory, entries sorted by tag, at an even offset and returns that offset.
uint32_t WriteDirectory(std::vector<uint8_t>& tiff, std::vector<Placed> entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Placed& a, const Placed& b) { return a.tag < b.tag; });
  if (tiff.size() % 2 != 0) tiff.push_back(0);
  const uint32_t at = static_cast<uint32_t>(tiff.size());
  Put16(tiff, static_cast<uint16_t>(entries.size()));
  for (const Placed& p : entries) tiff.insert(tiff.end(), p.entry.begin(), p.entry.end());
  Put32(tiff, 0);  // no further directory: the thumbnail is not written
  return at;
}

// The whole payload: "Exif" 00 00, then the TIFF structure whose offsets count from its header.
std::vector<uint8_t> Layout(const std::vector<Field>& main, const std::vector<Field>& exif) {
  std::vector<uint8_t> tiff(8, 0);
  std::vector<Placed> mainEntries = PlaceValues(tiff, main);
  std::vector<Placed> exifEntries = PlaceValues(tiff, exif);
  const uint32_t exifAt = WriteDirectory(tiff, std::move(exifEntries));

  FieldList pointer;
  pointer.Long(kExifPointerTag, exifAt);
  std::vector<Placed> pointerEntry = PlaceValues(tiff, pointer.Fields());
  mainEntries.push_back(std::move(pointerEntry.front()));
  const uint32_t mainAt = WriteDirectory(tiff, std::move(mainEntries));

  tiff[0] = 'I';
  tiff[1] = 'I';
  tiff[2] = 42;
  tiff[3] = 0;
  Patch32(tiff, 4, mainAt);

  std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  payload.insert(payload.end(), tiff.begin(), tiff.end());
  return payload;
}

// Removes the longest text value of the two lists; false when there is none left.
bool DropLongestText(std::vector<Field>& main, std::vector<Field>& exif) {
  std::vector<Field>* list = nullptr;
  size_t index = 0, longest = 0;
  for (std::vector<Field>* l : {&main, &exif}) {
    for (size_t i = 0; i < l->size(); ++i) {
      const Field& f = (*l)[i];
      if (f.type == kAscii && f.bytes.size() > longest) {
        list = l;
        index = i;
        longest = f.bytes.size();
      }
    }
  }
  if (!list) return false;
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

}  // namespace

std::vector<uint8_t> BuildExifBlock(const TIOParamsVals& params) {
  FieldList main;
  main.Ascii(270, params.ExifImageDescription);
  main.WholeRational(282, params.ExifXResolution());
  main.WholeRational(283, params.ExifYResolution());
  main.Short(274, params.TiffOrientation());
  main.Short(296, 2);  // the resolutions are always written in dots per inch
  main.Ascii(305, params.ExifSoftware);
  main.Ascii(271, params.ExifMake);
  main.Ascii(272, params.ExifModel);
  main.Ascii(306, params.ExifDateTime);
  main.Rationals(318, params.ExifWhitePoint);
  main.Short(531, params.ExifYCbCrPositioning);
  main.Rationals(319, params.ExifPrimaryChromaticities);
  main.Rationals(529, params.ExifYCbCrCoefficients);
  main.Rationals(532, params.ExifReferenceBlackWhite);
  main.Ascii(33432, params.ExifCopyright);

  FieldList exif;
  exif.Rational(33434, params.ExifExposureTime);
  exif.Rational(33437, params.ExifFNumber);
  exif.Short(34850, params.ExifExposureProgram);
  exif.Shorts(34855, {params.ExifIsoSpeedRatings[0], params.ExifIsoSpeedRatings[1]});
  exif.Version(36864, params.ExifVersion);
  exif.Ascii(36867, params.ExifDateTimeOriginal);
  exif.Ascii(36868, params.ExifDateTimeDigitized);
  exif.Rational(37122, params.ExifCompressedBitsPerPixel);
  exif.SRational(37377, params.ExifShutterSpeedValue);
  exif.Rational(37378, params.ExifApertureValue);
  exif.SRational(37379, params.ExifBrightnessValue);
  exif.SRational(37380, params.ExifExposureBiasValue);
  exif.Rational(37381, params.ExifMaxApertureValue);
  exif.Rational(37382, params.ExifSubjectDistance);
  exif.Short(37383, params.ExifMeteringMode);
  exif.Short(37384, params.ExifLightSource);
  exif.Short(37385, params.ExifFlash);
  exif.Rational(37386, params.ExifFocalLength);
  exif.Ascii(37520, params.ExifSubsecTime);
  exif.Ascii(37521, params.ExifSubsecTimeOriginal);
  exif.Ascii(37522, params.ExifSubsecTimeDigitized);
  exif.Version(40960, params.ExifFlashpixVersion);
  exif.Short(40961, params.ExifColorSpace);
  exif.Short(40962, params.ExifPixelXDimension);  // low 16 bits
  exif.Short(40963, params.ExifPixelYDimension);
  exif.Ascii(40964, params.ExifRelatedSoundFile);
  exif.Rational(41486, params.ExifFocalPlaneXResolution);
  exif.Rational(41487, params.ExifFocalPlaneYResolution);
  exif.Short(41488, params.ExifFocalPlaneResolutionUnit);
  exif.Rational(41493, params.ExifExposureIndex);
  exif.Short(41495, params.ExifSensingMethod);
  exif.Short(41728, params.ExifFileSource);
  exif.Short(41729, params.ExifSceneType);
  exif.Ascii(37510, params.ExifUserCommentCode + params.ExifUserComment);

  std::vector<Field>& mainFields = main.Fields();
  std::vector<Field>& exifFields = exif.Fields();
  std::vector<uint8_t> payload = Layout(mainFields, exifFields);
  // One JPEG marker cannot carry more; long texts (only a damaged or hand-made file has them) give
  // way first, so the numbers and the short texts survive.
  while (payload.size() > kMaxExifBlockSize && DropLongestText(mainFields, exifFields))
    payload = Layout(mainFields, exifFields);
  return payload;
}

}  // namespace qv
