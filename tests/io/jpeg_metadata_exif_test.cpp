// The EXIF half of the metadata steps around a JPEG load and save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/jpeg/exif.h"
#include "io/jpeg_metadata.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kApp1 = 0xE1, kApp13 = 0xED, kCom = 0xFE;

void Put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// A little-endian EXIF payload with XResolution = YResolution = num/den and, when unit > 0, a
// ResolutionUnit entry.
Bytes ResolutionBlock(uint32_t num, uint32_t den, int unit) {
  const uint16_t n = unit > 0 ? 3 : 2;
  const uint32_t values = 8 + 2 + 12u * n + 4;
  Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
  Put32(b, 8);
  Put16(b, n);
  for (uint16_t tag : {282, 283}) {
    Put16(b, tag);
    Put16(b, 5);
    Put32(b, 1);
    Put32(b, values);
  }
  if (unit > 0) {
    Put16(b, 296);
    Put16(b, 3);
    Put32(b, 1);
    Put32(b, static_cast<uint32_t>(unit));
  }
  Put32(b, 0);
  Put32(b, num);
  Put32(b, den);
  return b;
}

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
    p.JpegMarkers.Append(kCom, Bytes{'h', 'i'});
    p.JpegMarkers.Append(kApp1, c.app1);
    JpegAfterLoad(p);
    EXPECT_EQ(p.ExifPresent, c.exif) << c.name;
    EXPECT_EQ(p.DpiX(), c.dpi) << c.name;
    EXPECT_EQ(p.DpiY(), c.dpi) << c.name;
  }
}

TEST(JpegAfterLoadExif, OnlyTheFirstApp1IsRead) {
  TIOParamsVals p;
  p.SetDpiX(300);
  p.SetDpiY(300);
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  p.JpegMarkers.Append(kApp1, Bytes(xmp.begin(), xmp.end()));
  p.JpegMarkers.Append(kApp1, ResolutionBlock(72, 1, 2));
  JpegAfterLoad(p);
  EXPECT_FALSE(p.ExifPresent);
  EXPECT_EQ(p.DpiX(), 300);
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
    p.IptcInfo.Modified = false;
    for (const auto& [code, data] : c.markers) p.JpegMarkers.Append(code, data);
    p.ExifPresent = c.present;
    p.ExifMake = "Rebuilt";
    p.SetDpiX(150);
    p.SetDpiY(150);
    JpegBeforeSave(p);
    std::vector<uint8_t> codes;
    for (int32_t i = 0; i < p.JpegMarkers.Count(); ++i) codes.push_back(p.JpegMarkers.CodeAt(i));
    EXPECT_EQ(codes, c.codes) << c.name;
    for (int32_t i = 0; i < p.JpegMarkers.Count(); ++i) {
      if (p.JpegMarkers.CodeAt(i) != kApp1) continue;
      const std::span<const uint8_t> got = p.JpegMarkers.BytesAt(i);
      if (i == c.rebuiltAt) {
        TIOParamsVals q;
        ASSERT_TRUE(ParseExifBlock(got, q)) << c.name;
        EXPECT_EQ(q.ExifMake, std::string("Rebuilt", 8)) << c.name;
        EXPECT_EQ(q.DpiX(), 150) << c.name;
      } else {
        EXPECT_EQ(Bytes(got.begin(), got.end()), old) << c.name << " entry " << i;
      }
    }
  }
}

}  // namespace
}  // namespace qv
