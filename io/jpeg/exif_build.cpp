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
  // Image sizes: SHORT while they fit, LONG beyond.
  void ShortOrLong(uint16_t tag, int32_t v) {
    if (v >= 0 && v <= 0xFFFF)
      Short(tag, v);
    else
      Long(tag, static_cast<uint32_t>(v));
  }
  // Raw bytes of type UNDEFINED, written as they are (no terminating zero).
  void Undefined(uint16_t tag, const std::string& s) {
    if (s.empty()) return;
    Field f{tag, kUndefined, static_cast<uint32_t>(s.size()), {}};
    f.bytes.assign(s.begin(), s.end());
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

// Writes each value that does not fit in an entry's 4 bytes at the current end of `tiff`, at an
// even offset as the format asks; values of up to 4 bytes stand in the entry itself.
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
      if (tiff.size() % 2 != 0) tiff.push_back(0);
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
      const bool text = f.type == kAscii || (f.type == kUndefined && f.bytes.size() > 4);
      if (text && f.bytes.size() > longest) {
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

// The user comment: its 8-byte character code (8 zero bytes, "undefined", when none was read) and
// the text after it, as one UNDEFINED value.
std::string UserComment(const TIOParamsVals& p) {
  if (p.ExifUserComment.empty() && p.ExifUserCommentCode.empty()) return {};
  std::string code = p.ExifUserCommentCode.substr(0, 8);
  code.resize(8, '\0');
  return code + p.ExifUserComment;
}

}  // namespace

std::vector<uint8_t> BuildExifBlock(const TIOParamsVals& params) {
  // A number is a fact about the photo only when the source stated it or someone set it: a 0 that
  // merely stands for "absent" is not written (a viewer would show "0 m" or "f/1.0").
  const auto stated = [&](uint16_t tag, bool nonzero) { return nonzero || params.ExifTagsRead.count(tag) > 0; };
  const auto anyNonzero = [](const auto& values) {
    return std::any_of(values.begin(), values.end(), [](auto v) { return v != 0; });
  };

  FieldList main;
  main.Ascii(270, params.ExifImageDescription);
  main.WholeRational(282, params.ExifXResolution());
  main.WholeRational(283, params.ExifYResolution());
  if (stated(274, params.TiffOrientation() != 1)) main.Short(274, params.TiffOrientation());
  main.Short(296, 2);  // the resolutions are always written in dots per inch
  main.Ascii(305, params.ExifSoftware);
  main.Ascii(271, params.ExifMake);
  main.Ascii(272, params.ExifModel);
  main.Ascii(306, params.ExifDateTime);
  main.Ascii(315, params.ExifArtist);
  if (stated(318, anyNonzero(params.ExifWhitePoint))) main.Rationals(318, params.ExifWhitePoint);
  if (stated(531, params.ExifYCbCrPositioning != 0)) main.Short(531, params.ExifYCbCrPositioning);
  if (stated(319, anyNonzero(params.ExifPrimaryChromaticities)))
    main.Rationals(319, params.ExifPrimaryChromaticities);
  if (stated(529, anyNonzero(params.ExifYCbCrCoefficients))) main.Rationals(529, params.ExifYCbCrCoefficients);
  if (stated(532, anyNonzero(params.ExifReferenceBlackWhite)))
    main.Rationals(532, params.ExifReferenceBlackWhite);
  main.Ascii(33432, params.ExifCopyright);

  FieldList exif;
  const auto rational = [&](uint16_t tag, double v) {
    if (stated(tag, v != 0)) exif.Rational(tag, v);
  };
  const auto srational = [&](uint16_t tag, double v) {
    if (stated(tag, v != 0)) exif.SRational(tag, v);
  };
  const auto shortValue = [&](uint16_t tag, int32_t v) {
    if (stated(tag, v != 0)) exif.Short(tag, v);
  };
  // One byte of type UNDEFINED, as the format defines these two.
  const auto byteValue = [&](uint16_t tag, int32_t v) {
    if (stated(tag, v != 0)) exif.Undefined(tag, std::string(1, static_cast<char>(v)));
  };
  rational(33434, params.ExifExposureTime);
  rational(33437, params.ExifFNumber);
  shortValue(34850, params.ExifExposureProgram);
  // As many ratings as were read: a second one only when there is one.
  const auto& iso = params.ExifIsoSpeedRatings;
  if (iso[1] != 0)
    exif.Shorts(34855, {iso[0], iso[1]});
  else
    shortValue(34855, iso[0]);
  exif.Version(36864, params.ExifVersion);
  exif.Ascii(36867, params.ExifDateTimeOriginal);
  exif.Ascii(36868, params.ExifDateTimeDigitized);
  exif.Version(37121, params.ExifComponentsConfiguration);
  rational(37122, params.ExifCompressedBitsPerPixel);
  srational(37377, params.ExifShutterSpeedValue);
  rational(37378, params.ExifApertureValue);
  srational(37379, params.ExifBrightnessValue);
  srational(37380, params.ExifExposureBiasValue);
  rational(37381, params.ExifMaxApertureValue);
  rational(37382, params.ExifSubjectDistance);
  shortValue(37383, params.ExifMeteringMode);
  shortValue(37384, params.ExifLightSource);
  shortValue(37385, params.ExifFlash);
  rational(37386, params.ExifFocalLength);
  exif.Undefined(37510, UserComment(params));
  exif.Ascii(37520, params.ExifSubsecTime);
  exif.Ascii(37521, params.ExifSubsecTimeOriginal);
  exif.Ascii(37522, params.ExifSubsecTimeDigitized);
  exif.Version(40960, params.ExifFlashpixVersion);
  shortValue(40961, params.ExifColorSpace);
  if (stated(40962, params.ExifPixelXDimension != 0)) exif.ShortOrLong(40962, params.ExifPixelXDimension);
  if (stated(40963, params.ExifPixelYDimension != 0)) exif.ShortOrLong(40963, params.ExifPixelYDimension);
  exif.Ascii(40964, params.ExifRelatedSoundFile);
  rational(41486, params.ExifFocalPlaneXResolution);
  rational(41487, params.ExifFocalPlaneYResolution);
  shortValue(41488, params.ExifFocalPlaneResolutionUnit);
  rational(41493, params.ExifExposureIndex);
  shortValue(41495, params.ExifSensingMethod);
  byteValue(41728, params.ExifFileSource);
  byteValue(41729, params.ExifSceneType);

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
