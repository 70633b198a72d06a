// The EXIF half of the metadata steps around a JPEG load and save.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "io/jpeg/exif.h"
#include "io/jpeg_metadata.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;
// JPEG marker codes: APP1 carries EXIF or XMP, APP13 carries IPTC, and COM carries a text comment.
constexpr uint8_t kApp1 = 0xE1, kApp13 = 0xED, kCom = 0xFE;

// Little-endian, low byte first, to match the "II" byte order that the blocks below declare.
void Put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// A little-endian EXIF payload with XResolution = YResolution = num/den and, when unit > 0, a
// ResolutionUnit entry.
Bytes ResolutionBlock(uint32_t num, uint32_t den, int unit) {
  // Two rational entries, plus a ResolutionUnit entry when a unit is asked for.
  const uint16_t n = unit > 0 ? 3 : 2;
  // Offset of the shared rational, counted from the TIFF header: 8 header bytes, the 2-byte entry
  // count, 12 bytes per entry and the 4-byte next-IFD link. With a unit that is 8 + 2 + 36 + 4 =
  // 50.
  const uint32_t values = 8 + 2 + 12u * n + 4;
  // The "Exif" identifier with its two zero bytes, then a little-endian TIFF header; all offsets
  // count from its first 'I'.
  Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
  // IFD0 starts right after the 8-byte header.
  Put32(b, 8);
  Put16(b, n);
  // X and Y resolution both point at the same RATIONAL (type 5, count 1) stored after the IFD, so
  // the two always agree.
  for (uint16_t tag : {282, 283}) {
    Put16(b, tag);
    Put16(b, 5);
    Put32(b, 1);
    Put32(b, values);
  }
  if (unit > 0) {
    // A SHORT (type 3) fits in the entry's value field; written little-endian, the unit lands in
    // the field's first two bytes.
    Put16(b, 296);
    Put16(b, 3);
    Put32(b, 1);
    Put32(b, static_cast<uint32_t>(unit));
  }
  // No next IFD; the numerator and denominator follow at exactly the offset `values`.
  Put32(b, 0);
  Put32(b, num);
  Put32(b, den);
  return b;
}

// The EXIF resolution replaces what the header left. A centimetre unit is converted to inches with
// the fraction dropped: 118 × 2.54 = 299.72 gives 299, and 1 per centimetre gives 2, as does 2/5
// per centimetre. A 1 × 1 in inches, with unit 1 or with no unit stays 1. An IFD with no entries
// keeps the 300 but still sets ExifPresent; an XMP packet keeps the 300 and sets nothing.
TEST(JpegAfterLoadExif, ResolutionAfterTheMerge) {
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  const struct {
    const char* name;
    Bytes app1;
    int dpi;
    bool exif;
  } cases[] = {
      {"72 per inch replaces the header's 300", ResolutionBlock(72, 1, 2), 72, true},
      {"118 per centimetre", ResolutionBlock(118, 1, 3), 299, true},
      {"1 x 1 after the merge, centimetres", ResolutionBlock(2, 5, 3), 2, true},
      {"1 per centimetre", ResolutionBlock(1, 1, 3), 2, true},
      {"1 x 1 per inch stays", ResolutionBlock(1, 1, 2), 1, true},
      {"1 x 1 with unit 1 stays", ResolutionBlock(1, 1, 1), 1, true},
      {"1 x 1 without a unit stays", ResolutionBlock(1, 1, 0), 1, true},
      {"no resolution in the block", Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 300, true},
      {"xmp packet", [&] { Bytes b(xmp.begin(), xmp.end()); b.push_back(0); return b; }(), 300, false},
  };
  for (const auto& c : cases) {
    TIOParamsVals p;
    p.SetDpiX(300);  // what the decoder and the default resolution left
    p.SetDpiY(300);
    // A COM ahead of the APP1 checks that other markers before the EXIF block are passed over.
    p.JpegMarkers.Append(kCom, Bytes{'h', 'i'});
    p.JpegMarkers.Append(kApp1, c.app1);
    JpegAfterLoad(p);
    EXPECT_EQ(p.ExifPresent, c.exif) << c.name;
    EXPECT_EQ(p.DpiX(), c.dpi) << c.name;
    EXPECT_EQ(p.DpiY(), c.dpi) << c.name;
  }
}

// An XMP packet written before the EXIF block must not hide it, and the save must rebuild the
// EXIF block in place instead of overwriting the XMP packet and keeping the stale EXIF one.
TEST(JpegAfterLoadExif, TheExifApp1IsFoundBehindAnXmpPacket) {
  TIOParamsVals p;
  p.SetDpiX(300);
  p.SetDpiY(300);
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  const Bytes packet(xmp.begin(), xmp.end());
  const Bytes exif = ResolutionBlock(72, 1, 2);
  // The XMP packet comes first, so a search that stopped at the first APP1 would miss the EXIF
  // block.
  p.JpegMarkers.Append(kApp1, packet);
  p.JpegMarkers.Append(kApp1, exif);
  JpegAfterLoad(p);
  EXPECT_TRUE(p.ExifPresent);
  EXPECT_EQ(p.DpiX(), 72);

  // A new make shows that the bytes at index 1 are a rebuilt block and not the loaded one.
  p.ExifMake = "Rebuilt";
  JpegBeforeSave(p, 10, 20);
  // Still two markers: the rebuilt block took the EXIF marker's slot at index 1, and the XMP
  // packet at index 0 is byte-for-byte unchanged.
  ASSERT_EQ(p.JpegMarkers.Count(), 2);
  EXPECT_EQ(Bytes(p.JpegMarkers.BytesAt(0).begin(), p.JpegMarkers.BytesAt(0).end()), packet);
  TIOParamsVals q;
  ASSERT_TRUE(ParseExifBlock(p.JpegMarkers.BytesAt(1), q));
  // The expected make is eight characters, the seven letters and a NUL, because the parsed ASCII
  // value keeps its terminator.
  EXPECT_EQ(q.ExifMake, std::string("Rebuilt", 8));
}

// The size tags describe the file written: a photo halved says so, and a width past 16 bits is
// written whole.
TEST(JpegBeforeSaveExif, SizeTagsAreTheOutputSize) {
  const struct {
    int32_t width, height;
  } cases[] = {{600, 400}, {70000, 3}};
  for (const auto& c : cases) {
    TIOParamsVals p;
    p.ExifPresent = true;
    p.ExifPixelXDimension = 1200;
    p.ExifPixelYDimension = 800;
    // The parameters still say 1200 × 800; the tags must take the size passed here instead. 70000
    // does not fit a 16-bit SHORT, so it comes back whole only if written as a LONG.
    JpegBeforeSave(p, c.width, c.height);
    // The list starts empty, so any APP1 found here was written by the save.
    const int32_t at = p.JpegMarkers.FindCode(kApp1);
    ASSERT_GE(at, 0);
    TIOParamsVals q;
    ASSERT_TRUE(ParseExifBlock(p.JpegMarkers.BytesAt(at), q));
    EXPECT_EQ(q.ExifPixelXDimension, c.width);
    EXPECT_EQ(q.ExifPixelYDimension, c.height);
  }
}

// Texts too long for one marker together never make the save throw: the block stays within one
// marker, the numbers kept.
TEST(JpegBeforeSaveExif, AnOversizeBlockNeverThrows) {
  TIOParamsVals p;
  p.ExifPresent = true;
  // Eight texts of 40000 characters, 320000 bytes in all, several times what one marker payload
  // can hold.
  const std::string big(40000, 'x');
  for (std::string* s : {&p.ExifMake, &p.ExifModel, &p.ExifSoftware, &p.ExifArtist, &p.ExifCopyright,
                         &p.ExifImageDescription, &p.ExifUserComment, &p.ExifDateTimeOriginal})
    *s = big;
  p.ExifFNumber = 4;
  EXPECT_NO_THROW(JpegBeforeSave(p, 8, 8));
  const int32_t at = p.JpegMarkers.FindCode(kApp1);
  ASSERT_GE(at, 0);
  // Whatever the save drops, the block it keeps fits one marker, and the numeric FNumber still
  // parses back as 4.
  EXPECT_LE(p.JpegMarkers.BytesAt(at).size(), kMaxMarkerPayload);
  TIOParamsVals q;
  ASSERT_TRUE(ParseExifBlock(p.JpegMarkers.BytesAt(at), q));
  EXPECT_DOUBLE_EQ(q.ExifFNumber, 4);
}

// An APP2 chunk of an ICC profile whose header names `space` as its data colour space.
Bytes IccChunk(const std::string& space, uint8_t number, uint8_t chunks, size_t profileBytes = 132) {
  // The 12-byte identifier with its NUL, then this chunk's 1-based number and the total number of
  // chunks.
  const std::string head("ICC_PROFILE\0", 12);
  Bytes b(head.begin(), head.end());
  b.push_back(number);
  b.push_back(chunks);
  Bytes profile(profileBytes, 0);
  // Only chunk 1 carries the profile header; its bytes 16 to 19 hold the colour-space signature,
  // so a profile under 20 bytes has no room for one. The default 132 bytes cover the 128-byte
  // header and the 4-byte tag count.
  if (number == 1 && profileBytes >= 20) std::copy(space.begin(), space.end(), profile.begin() + 16);
  b.insert(b.end(), profile.begin(), profile.end());
  return b;
}

// A viewer reads the pixels through the attached profile, so a profile stays only on a JPEG of its
// own colour space; other APP2 markers are not touched.
TEST(JpegBeforeSaveIcc, AProfileStaysOnlyOnAJpegOfItsColourSpace) {
  constexpr uint8_t kApp2 = 0xE2;
  // An APP2 that is not an ICC chunk; it must survive whatever happens to the profile and stay
  // last.
  const Bytes mpf = {'M', 'P', 'F', 0, 1, 2};
  // In these cases, output 0 and output 2 take an RGB profile, output 1 a grey one and output 3 a
  // CMYK one. A Lab profile, or one whose header is cut to 10 bytes, is dropped for RGB output.
  // Chunks stored out of order are judged by the chunk numbered 1.
  const struct {
    const char* name;
    std::vector<Bytes> chunks;
    uint8_t output;  // JpegColorSpace
    bool kept;
  } cases[] = {
      {"RGB profile, RGB output", {IccChunk("RGB ", 1, 1)}, 0, true},
      {"RGB profile, YCbCr output", {IccChunk("RGB ", 1, 1)}, 2, true},
      {"CMYK profile, RGB output", {IccChunk("CMYK", 1, 1)}, 0, false},
      {"CMYK profile in two chunks, RGB output", {IccChunk("CMYK", 1, 2), IccChunk("", 2, 2)}, 2, false},
      {"RGB profile in two chunks, second first", {IccChunk("", 2, 2), IccChunk("RGB ", 1, 2)}, 0, true},
      {"grey profile, RGB output", {IccChunk("GRAY", 1, 1)}, 0, false},
      {"grey profile, grey output", {IccChunk("GRAY", 1, 1)}, 1, true},
      {"RGB profile, grey output", {IccChunk("RGB ", 1, 1)}, 1, false},
      {"CMYK profile, CMYK output", {IccChunk("CMYK", 1, 1)}, 3, true},
      {"Lab profile, RGB output", {IccChunk("Lab ", 1, 1)}, 0, false},
      {"header cut short", {IccChunk("RGB ", 1, 1, 10)}, 0, false},
  };
  for (const auto& c : cases) {
    TIOParamsVals p;
    p.JpegMarkers.Append(kCom, Bytes{'c'});
    for (const Bytes& chunk : c.chunks) p.JpegMarkers.Append(kApp2, chunk);
    p.JpegMarkers.Append(kApp2, mpf);
    p.JpegColorSpace = c.output;
    JpegBeforeSave(p, 8, 8);
    const int32_t left = p.JpegMarkers.Count();
    // The COM and the MPF marker always stay; the profile's chunks stay or go together.
    EXPECT_EQ(left, 2 + (c.kept ? static_cast<int32_t>(c.chunks.size()) : 0)) << c.name;
    if (c.kept) {
      for (size_t k = 0; k < c.chunks.size(); ++k) {
        // k + 1 steps over the COM at index 0; kept chunks keep their stored order, even when it
        // is reversed.
        const auto got = p.JpegMarkers.BytesAt(static_cast<int32_t>(k + 1));
        EXPECT_EQ(Bytes(got.begin(), got.end()), c.chunks[k]) << c.name;
      }
    }
    const auto last = p.JpegMarkers.BytesAt(left - 1);
    EXPECT_EQ(Bytes(last.begin(), last.end()), mpf) << c.name;
  }
}

TEST(JpegBeforeSaveExif, RebuiltBlockReplacesTheFirstApp1OrIsAppended) {
  const Bytes old = ResolutionBlock(72, 1, 2);
  const Bytes comment = {'c'};
  const struct {
    const char* name;
    std::vector<std::pair<uint8_t, Bytes>> markers;
    bool present;
    std::vector<uint8_t> codes;  // afterwards
    int rebuiltAt;               // −1: no rebuilt block
  } cases[] = {
      {"replaces the first APP1", {{kApp1, old}, {kApp1, old}, {kCom, comment}}, true, {kApp1, kApp1, kCom}, 0},
      {"appended when there is none", {{kCom, comment}, {kApp13, comment}}, true, {kCom, kApp13, kApp1}, 2},
      {"nothing without EXIF data", {{kApp1, old}, {kCom, comment}}, false, {kApp1, kCom}, -1},
  };
  for (const auto& c : cases) {
    TIOParamsVals p;
    // An unchanged IPTC list leaves the APP13 where it is, so only the EXIF step moves markers.
    p.IptcInfo.Modified = false;
    for (const auto& [code, data] : c.markers) p.JpegMarkers.Append(code, data);
    p.ExifPresent = c.present;
    p.ExifMake = "Rebuilt";
    p.SetDpiX(150);
    p.SetDpiY(150);
    // Only the first APP1 is replaced and later ones are left as they were. With no APP1 the
    // rebuilt block goes at the end. Without ExifPresent nothing is rebuilt, even though a make
    // and a resolution are set.
    JpegBeforeSave(p, 16, 16);
    std::vector<uint8_t> codes;
    for (int32_t i = 0; i < p.JpegMarkers.Count(); ++i) codes.push_back(p.JpegMarkers.CodeAt(i));
    EXPECT_EQ(codes, c.codes) << c.name;
    for (int32_t i = 0; i < p.JpegMarkers.Count(); ++i) {
      if (p.JpegMarkers.CodeAt(i) != kApp1) continue;
      const std::span<const uint8_t> got = p.JpegMarkers.BytesAt(i);
      // A rebuiltAt of −1 matches no index, so every APP1 must then be the old block unchanged.
      if (i == c.rebuiltAt) {
        TIOParamsVals q;
        ASSERT_TRUE(ParseExifBlock(got, q)) << c.name;
        EXPECT_EQ(q.ExifMake, std::string("Rebuilt", 8)) << c.name;
        // The resolution written is the parameters' 150, not the 72 in the block it replaced.
        EXPECT_EQ(q.DpiX(), 150) << c.name;
      } else {
        EXPECT_EQ(Bytes(got.begin(), got.end()), old) << c.name << " entry " << i;
      }
    }
  }
}

}  // namespace
}  // namespace qv
