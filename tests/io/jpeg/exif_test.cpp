#include "io/jpeg/exif.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ReadFileBytes;
using test::RunCommand;
using test::TempDir;
using test::WriteFileBytes;

std::string Z(const std::string& s) { return s + std::string(1, '\0'); }  // a text as files keep it

// ---------------------------------------------------------------------------------------------
// JPEG files as bytes

// The payload of the first APP1 marker of a JPEG file (empty when there is none).
Bytes FirstApp1(const Bytes& jpeg) {
  size_t p = 2;
  while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF) {
    const uint8_t code = jpeg[p + 1];
    const size_t len = static_cast<size_t>(jpeg[p + 2] << 8 | jpeg[p + 3]);
    if (code == 0xDA || len < 2 || p + 2 + len > jpeg.size()) break;
    if (code == 0xE1) return Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(p + 4), jpeg.begin() + static_cast<std::ptrdiff_t>(p + 2 + len));
    p += 2 + len;
  }
  return {};
}

// A copy of `jpeg` with an APP1 marker holding `payload` right after its SOI.
Bytes WithApp1(const Bytes& jpeg, const Bytes& payload) {
  const size_t len = payload.size() + 2;
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), {0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 255)});
  out.insert(out.end(), payload.begin(), payload.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// exiftool's "-s -n" listing of a file as tag name → value.
std::map<std::string, std::string> ExifToolTags(const TempDir& dir, const std::filesystem::path& file,
                                                const std::string& options = "") {
  const std::filesystem::path listing = dir / "listing.txt";
  const std::string command =
      "exiftool -s -n " + options + " '" + file.string() + "' > '" + listing.string() + "' 2>&1";
  EXPECT_EQ(RunCommand(command), 0) << command;
  std::map<std::string, std::string> tags;
  std::istringstream in(std::string(reinterpret_cast<const char*>(ReadFileBytes(listing).data()),
                                    ReadFileBytes(listing).size()));
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(name.find_last_not_of(' ') + 1);
    tags[name] = line.substr(colon + 3);
  }
  return tags;
}

// ---------------------------------------------------------------------------------------------
// Hand-made EXIF blocks: "Exif" 00 00, an 8-byte header, the main directory at offset 8, then the
// EXIF sub-directory and the second directory when they have entries, values after each
// directory, and a thumbnail stream at the end. Entry i of the main directory stands at payload
// offset 6 + 10 + 12 i, so tests can damage it in place.

struct TiffEntry {
  uint16_t tag, type;
  uint32_t count;
  Bytes value;  // in the block's byte order; more than 4 bytes go out of line
};

class ExifMaker {
 public:
  explicit ExifMaker(bool littleEndian = true) : le_(littleEndian) {}

  ExifMaker& Ascii(int dir, uint16_t tag, const std::string& s) {
    Bytes v(s.begin(), s.end());
    v.push_back(0);
    return Add(dir, {tag, 2, static_cast<uint32_t>(v.size()), v});
  }
  ExifMaker& Undefined(int dir, uint16_t tag, const std::string& s) {
    return Add(dir, {tag, 7, static_cast<uint32_t>(s.size()), Bytes(s.begin(), s.end())});
  }
  ExifMaker& Short(int dir, uint16_t tag, std::initializer_list<uint16_t> values) {
    Bytes v;
    for (uint16_t x : values) Put16(v, x);
    return Add(dir, {tag, 3, static_cast<uint32_t>(values.size()), v});
  }
  ExifMaker& Long(int dir, uint16_t tag, uint32_t value) {
    Bytes v;
    Put32(v, value);
    return Add(dir, {tag, 4, 1, v});
  }
  ExifMaker& Rational(int dir, uint16_t tag, std::initializer_list<std::pair<int64_t, int64_t>> values, uint16_t type = 5) {
    Bytes v;
    for (auto [n, d] : values) {
      Put32(v, static_cast<uint32_t>(n));
      Put32(v, static_cast<uint32_t>(d));
    }
    return Add(dir, {tag, type, static_cast<uint32_t>(values.size()), v});
  }
  ExifMaker& Add(int dir, TiffEntry e) {
    dirs_[dir].push_back(std::move(e));
    return *this;
  }
  // A JPEG thumbnail in the second directory (compression 6 with offset and length).
  ExifMaker& Thumbnail(const Bytes& jpeg) {
    thumb_ = jpeg;
    Short(kThumb, 259, {6});
    Long(kThumb, 513, 0);  // patched at layout
    Long(kThumb, 514, static_cast<uint32_t>(jpeg.size()));
    return *this;
  }

  Bytes Payload() const {
    Bytes t = {le_ ? uint8_t('I') : uint8_t('M'), le_ ? uint8_t('I') : uint8_t('M')};
    Put16(t, 42);
    Put32(t, 8);
    std::vector<TiffEntry> main = dirs_[kMain];
    if (!dirs_[kExif].empty()) main.push_back({34665, 4, 1, Bytes(4)});  // offset patched below
    const size_t mainNext = WriteDir(t, main);
    if (!dirs_[kExif].empty()) {
      const uint32_t at = static_cast<uint32_t>(t.size());
      WriteDir(t, dirs_[kExif]);
      Patch32(t, EntryValuePos(main.size() - 1), at);
    }
    if (!dirs_[kThumb].empty()) {
      const uint32_t at = static_cast<uint32_t>(t.size());
      Patch32(t, mainNext, at);
      const size_t thumbDir = t.size();
      WriteDir(t, dirs_[kThumb]);
      if (!thumb_.empty()) {
        // The entry with tag 513 is the second one of that directory.
        Patch32(t, thumbDir + 2 + 12 * 1 + 8, static_cast<uint32_t>(t.size()));
        t.insert(t.end(), thumb_.begin(), thumb_.end());
      }
    }
    Bytes p = {'E', 'x', 'i', 'f', 0, 0};
    p.insert(p.end(), t.begin(), t.end());
    return p;
  }

  static constexpr int kMain = 0, kExif = 1, kThumb = 2;
  // Payload offset of the value field of main-directory entry i.
  static size_t MainValueAt(size_t i) { return 6 + EntryValuePos(i); }
  static size_t MainCountAt(size_t i) { return 6 + 10 + 12 * i + 4; }

 private:
  static size_t EntryValuePos(size_t i) { return 10 + 12 * i + 8; }
  void Put16(Bytes& b, uint16_t v) const {
    if (le_) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    else b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
  }
  void Put32(Bytes& b, uint32_t v) const {
    if (le_) b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    else b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  void Patch32(Bytes& b, size_t at, uint32_t v) const {
    Bytes x;
    Put32(x, v);
    std::copy(x.begin(), x.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // Writes a directory (entries in the given order) followed by its out-of-line values; returns
  // the position of its next-directory field.
  size_t WriteDir(Bytes& t, const std::vector<TiffEntry>& entries) const {
    const size_t start = t.size();
    Put16(t, static_cast<uint16_t>(entries.size()));
    size_t values = start + 2 + 12 * entries.size() + 4;
    Bytes tail;
    for (const TiffEntry& e : entries) {
      Put16(t, e.tag);
      Put16(t, e.type);
      Put32(t, e.count);
      if (e.value.size() <= 4) {
        Bytes v = e.value;
        v.resize(4, 0);
        t.insert(t.end(), v.begin(), v.end());
      } else {
        Put32(t, static_cast<uint32_t>(values + tail.size()));
        tail.insert(tail.end(), e.value.begin(), e.value.end());
      }
    }
    const size_t next = t.size();
    Put32(t, 0);
    t.insert(t.end(), tail.begin(), tail.end());
    return next;
  }

  bool le_;
  std::vector<TiffEntry> dirs_[3];
  Bytes thumb_;
};

void Poke32LE(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------------------------
// A reader of our own little-endian output, independent of the parser under test.

struct BuiltEntry {
  uint16_t type;
  uint32_t count;
  uint32_t field;     // the value-or-offset field
  size_t fieldAt;     // its position in the TIFF structure
};

struct BuiltBlock {
  Bytes tiff;
  uint32_t mainAt = 0, exifAt = 0, mainNext = 0, exifNext = 0;
  std::vector<uint16_t> mainTags, exifTags;
  std::map<uint16_t, BuiltEntry> main, exif;

  uint16_t U16(size_t p) const { return static_cast<uint16_t>(tiff.at(p) | tiff.at(p + 1) << 8); }
  uint32_t U32(size_t p) const { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
  std::string TextOf(const BuiltEntry& e) const {
    if (e.count <= 4) return std::string(tiff.begin() + static_cast<std::ptrdiff_t>(e.fieldAt), tiff.begin() + static_cast<std::ptrdiff_t>(e.fieldAt + e.count));
    return std::string(tiff.begin() + e.field, tiff.begin() + e.field + e.count);
  }
  std::pair<int64_t, int64_t> Fraction(const BuiltEntry& e, int i = 0) const {
    const uint32_t n = U32(e.field + 8 * i), d = U32(e.field + 8 * i + 4);
    if (e.type == 10) return {static_cast<int32_t>(n), static_cast<int32_t>(d)};
    return {n, d};
  }
};

BuiltBlock ReadBuilt(const Bytes& payload) {
  BuiltBlock b;
  b.tiff.assign(payload.begin() + 6, payload.end());
  b.mainAt = b.U32(4);
  auto readDir = [&](uint32_t at, std::vector<uint16_t>& tags, std::map<uint16_t, BuiltEntry>& map) {
    const uint16_t n = b.U16(at);
    for (uint16_t i = 0; i < n; ++i) {
      const size_t p = at + 2 + 12u * i;
      tags.push_back(b.U16(p));
      map[b.U16(p)] = {b.U16(p + 2), b.U32(p + 4), b.U32(p + 8), p + 8};
    }
    return b.U32(at + 2 + 12u * n);
  };
  b.mainNext = readDir(b.mainAt, b.mainTags, b.main);
  b.exifAt = b.main.at(34665).field;
  b.exifNext = readDir(b.exifAt, b.exifTags, b.exif);
  return b;
}

// ---------------------------------------------------------------------------------------------
// A camera-style JPEG whose EXIF block exiftool wrote, made once for the whole suite.

class ExifOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const TempDir& d = *dir_;
    const std::string q = "'";
    auto run = [](const std::string& c) { return RunCommand(c + " > /dev/null 2>&1") == 0; };
    ok_ = run("convert -size 64x48 gradient:red-blue -strip " + q + (d / "plain.jpg").string() + q) &&
          run("convert -size 40x30 xc:green -strip " + q + (d / "thumb.jpg").string() + q) &&
          run("cp " + q + (d / "plain.jpg").string() + q + " " + q + (d / "camera.jpg").string() + q) &&
          run("exiftool -q -overwrite_original -Make=QvCam -Model='QV 100' "
              "'-DateTimeOriginal=2021:03:04 05:06:07' -ExposureTime=1/250 -FNumber=5.6 -ISO=400 "
              "-FocalLength=35 -ExposureCompensation=-0.3 '-UserComment=hello comment' "
              "-SubSecTime=42 -XResolution=72 -YResolution=72 -ResolutionUnit=inches "
              "'-ThumbnailImage<=" + (d / "thumb.jpg").string() + "' " + q + (d / "camera.jpg").string() + q);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ok_) << "convert or exiftool failed to make the fixture"; }

  static inline TempDir* dir_ = nullptr;
  static inline bool ok_ = false;
};

TEST_F(ExifOracle, ParsesTheFieldsExiftoolWrote) {
  const Bytes app1 = FirstApp1(ReadFileBytes(*dir_ / "camera.jpg"));
  ASSERT_GT(app1.size(), 6u);
  TIOParamsVals p;
  p.SetDpiX(300);  // as a JFIF header would have left it
  p.SetDpiY(300);
  ASSERT_TRUE(ParseExifBlock(app1, p));

  EXPECT_TRUE(p.ExifPresent);
  EXPECT_EQ(p.ExifMake, Z("QvCam"));
  EXPECT_EQ(p.ExifModel, Z("QV 100"));
  EXPECT_EQ(p.ExifDateTimeOriginal, Z("2021:03:04 05:06:07"));
  EXPECT_DOUBLE_EQ(p.ExifExposureTime, 1.0 / 250);
  EXPECT_DOUBLE_EQ(p.ExifFNumber, 5.6);
  EXPECT_EQ(p.ExifIsoSpeedRatings[0], 400);
  EXPECT_DOUBLE_EQ(p.ExifFocalLength, 35);
  EXPECT_NEAR(p.ExifExposureBiasValue, -0.3, 1e-9);
  EXPECT_EQ(p.ExifUserCommentCode, std::string("ASCII\0\0\0", 8));
  EXPECT_EQ(p.ExifUserComment.substr(0, 13), "hello comment");
  EXPECT_EQ(p.ExifSubsecTime, Z("42"));
  EXPECT_EQ(p.ExifResolutionUnit, 2);
  EXPECT_EQ(p.DpiX(), 72);  // the EXIF resolution replaces the JFIF one
  EXPECT_EQ(p.DpiY(), 72);
  EXPECT_EQ(p.ExifXResolution(), 72);
  EXPECT_EQ(p.ExifOrientation(), 1);  // absent: the reset orientation
  ASSERT_NE(p.ExifThumbnail, nullptr);
  EXPECT_EQ(p.ExifThumbnail->Width(), 40);
  EXPECT_EQ(p.ExifThumbnail->Height(), 30);
  ASSERT_TRUE(p.ExifThumbnail->HasPixels());
  const TRGB px = p.ExifThumbnail->GetPixelRgb(20, 15);
  EXPECT_LT(px.r, 40);
  EXPECT_GT(px.g, 90);
  EXPECT_LT(px.b, 40);
}

TEST_F(ExifOracle, ExiftoolReadsOurRebuiltBlock) {
  TIOParamsVals p;
  ASSERT_TRUE(ParseExifBlock(FirstApp1(ReadFileBytes(*dir_ / "camera.jpg")), p));
  const Bytes block = BuildExifBlock(p);

  // Little-endian, one directory in the chain, resolution in inches.
  ASSERT_GT(block.size(), 14u);
  EXPECT_EQ(std::string(block.begin(), block.begin() + 10), std::string("Exif\0\0II*\0", 10));
  const BuiltBlock b = ReadBuilt(block);
  EXPECT_EQ(b.mainNext, 0u);

  const std::filesystem::path out = *dir_ / "rebuilt.jpg";
  WriteFileBytes(out, WithApp1(ReadFileBytes(*dir_ / "plain.jpg"), block));
  std::map<std::string, std::string> tags = ExifToolTags(*dir_, out);
  EXPECT_EQ(tags["ExifByteOrder"], "II");
  EXPECT_EQ(tags["Make"], "QvCam");
  EXPECT_EQ(tags["Model"], "QV 100");
  EXPECT_EQ(tags["DateTimeOriginal"], "2021:03:04 05:06:07");
  EXPECT_EQ(tags["ExposureTime"], "0.004");
  EXPECT_EQ(tags["FNumber"], "5.6");
  EXPECT_EQ(tags["ISO"], "400");  // one rating read, one written
  EXPECT_EQ(tags["FocalLength"], "35");
  EXPECT_EQ(tags["ExposureCompensation"], "-0.3");
  EXPECT_EQ(tags["UserComment"], "hello comment");
  EXPECT_EQ(tags["SubSecTime"], "42");
  EXPECT_EQ(tags["XResolution"], "72");
  EXPECT_EQ(tags["YResolution"], "72");
  EXPECT_EQ(tags["ResolutionUnit"], "2");
  EXPECT_EQ(tags.count("ThumbnailImage"), 0u);
  EXPECT_EQ(tags.count("ThumbnailOffset"), 0u);
  EXPECT_EQ(tags.count("Warning"), 0u) << tags["Warning"];
  EXPECT_EQ(tags.count("Error"), 0u) << tags["Error"];
}

// ---------------------------------------------------------------------------------------------

TEST(ExifParse, LeavesPayloadsThatAreNotExifAlone) {
  const Bytes tiff = ExifMaker().Ascii(0, 271, "Cam").Payload();
  auto withHead = [&](const std::string& head) {
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), tiff.begin() + 6, tiff.end());
    return b;
  };
  const std::string xmp = "http://ns.adobe.com/xap/1.0/";
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"five bytes", Bytes{'E', 'x', 'i', 'f', 0}},
      {"wrong letter", withHead(std::string("Exig\0\0", 6))},
      {"lower case", withHead(std::string("exif\0\0", 6))},
      {"no zero after the name", withHead("Exif  ")},
      {"xmp packet", withHead(xmp + std::string(1, '\0'))},
  };
  for (const auto& c : cases) {
    TIOParamsVals p;
    p.SetDpiX(96);
    p.SetDpiY(97);
    p.ExifMake = "kept";
    Bytes exact = c.data;  // an exact-size heap copy, so that a read past its end is caught
    EXPECT_FALSE(ParseExifBlock(exact, p)) << c.name;
    EXPECT_FALSE(p.ExifPresent) << c.name;
    EXPECT_EQ(p.ExifMake, "kept") << c.name;
    EXPECT_EQ(p.DpiX(), 96) << c.name;
    EXPECT_EQ(p.DpiY(), 97) << c.name;
    EXPECT_EQ(p.ExifThumbnail, nullptr) << c.name;
  }

  // The sixth byte is not looked at.
  TIOParamsVals p;
  Bytes odd = tiff;
  odd[5] = 'X';
  EXPECT_TRUE(ParseExifBlock(odd, p));
  EXPECT_EQ(p.ExifMake, Z("Cam"));
}

TEST(ExifParse, ResolutionInDotsPerInch) {
  const struct {
    const char* name;
    int64_t num, den;      // den 0 with num −1: no resolution tags at all
    int unit;              // 0: no unit tag
    int dpi, reportedUnit;
  } cases[] = {
      {"72 per inch", 72, 1, 2, 72, 2},
      {"118 per centimetre", 118, 1, 3, 299, 3},
      {"no resolution", -1, 0, 0, 300, 2},
      {"no unit means inch", 300, 2, 0, 150, 2},
      {"1 per centimetre", 1, 1, 3, 2, 3},
      {"zero denominator counts as 1", 96, 0, 2, 96, 2},
      {"zero resolution", 0, 1, 2, 300, 2},
      {"unit 1 is not converted", 118, 1, 1, 118, 1},
  };
  for (const auto& c : cases) {
    ExifMaker m;
    if (c.num >= 0) m.Rational(0, 282, {{c.num, c.den}}).Rational(0, 283, {{c.num, c.den}});
    if (c.unit) m.Short(0, 296, {static_cast<uint16_t>(c.unit)});
    m.Ascii(0, 271, "Cam");
    TIOParamsVals p;
    p.SetDpiX(1);
    ASSERT_TRUE(ParseExifBlock(m.Payload(), p)) << c.name;
    EXPECT_EQ(p.DpiX(), c.dpi) << c.name;
    EXPECT_EQ(p.DpiY(), c.dpi) << c.name;
    EXPECT_EQ(p.ExifXResolution(), c.dpi) << c.name;
    EXPECT_EQ(p.ExifResolutionUnit, c.reportedUnit) << c.name;
  }
}

// The same tags in both byte orders give the same fields; the value rules for inline values,
// arrays, signed fractions and the comment prefix hold in each.
TEST(ExifParse, BothByteOrders) {
  for (bool le : {true, false}) {
    ExifMaker m(le);
    m.Ascii(0, 270, "A description")
        .Ascii(0, 271, "Cam")  // 4 bytes with its zero: stands in the entry
        .Short(0, 274, {6})
        .Rational(0, 318, {{313, 1000}, {329, 1000}})
        .Rational(0, 529, {{299, 1000}, {587, 1000}, {114, 1000}})
        .Short(0, 531, {2})
        .Ascii(0, 33432, "(c) someone")
        .Short(1, 34855, {200, 800})
        .Undefined(1, 36864, "0230")
        .Rational(1, 37380, {{-3, 10}}, 10)
        .Rational(1, 37377, {{-7, 0}}, 10)
        .Short(1, 37383, {5})
        .Add(1, {40962, 4, 1, le ? Bytes{0x70, 0x11, 0x01, 0x00} : Bytes{0x00, 0x01, 0x11, 0x70}})
        .Undefined(1, 37510, std::string("UNICODE\0Hi", 10))
        .Ascii(1, 37520, "07");
    TIOParamsVals p;
    ASSERT_TRUE(ParseExifBlock(m.Payload(), p)) << le;
    EXPECT_EQ(p.ExifImageDescription, Z("A description")) << le;
    EXPECT_EQ(p.ExifMake, Z("Cam")) << le;
    EXPECT_EQ(p.ExifOrientation(), 6) << le;
    EXPECT_EQ(p.TiffOrientation(), 6) << le;
    EXPECT_DOUBLE_EQ(p.ExifWhitePoint[1], 0.329) << le;
    EXPECT_DOUBLE_EQ(p.ExifYCbCrCoefficients[2], 0.114) << le;
    EXPECT_EQ(p.ExifYCbCrPositioning, 2) << le;
    EXPECT_EQ(p.ExifCopyright, Z("(c) someone")) << le;
    EXPECT_EQ(p.ExifIsoSpeedRatings[0], 200) << le;
    EXPECT_EQ(p.ExifIsoSpeedRatings[1], 800) << le;
    EXPECT_EQ(p.ExifVersion, "0230") << le;
    EXPECT_DOUBLE_EQ(p.ExifExposureBiasValue, -0.3) << le;
    EXPECT_DOUBLE_EQ(p.ExifShutterSpeedValue, -7) << le;
    EXPECT_EQ(p.ExifMeteringMode, 5) << le;
    EXPECT_EQ(p.ExifPixelXDimension, 70000) << le;
    EXPECT_EQ(p.ExifUserCommentCode, std::string("UNICODE\0", 8)) << le;
    EXPECT_EQ(p.ExifUserComment, "Hi") << le;
    EXPECT_EQ(p.ExifSubsecTime, Z("07")) << le;
  }
}

// Once the name matched, a broken structure still counts as EXIF: the group holds the reset
// values, including an earlier photo's fields being cleared.
TEST(ExifParse, BrokenStructureGivesResetValues) {
  const Bytes good = ExifMaker().Ascii(0, 271, "Cam").Rational(0, 282, {{72, 1}}).Payload();
  const struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"header only", Bytes{'E', 'x', 'i', 'f', 0, 0}},
      {"byte order XX", [&] { Bytes b = good; b[6] = b[7] = 'X'; return b; }()},
      {"first directory at 0", [&] { Bytes b = good; Poke32LE(b, 10, 0); return b; }()},
      {"first directory past the end", [&] { Bytes b = good; Poke32LE(b, 10, 0xFFFFFFF0u); return b; }()},
      {"header cut short", Bytes(good.begin(), good.begin() + 12)},
  };
  for (const auto& c : cases) {
    TIOParamsVals p;
    p.ExifMake = "previous photo";
    p.SetDpiX(300);
    p.SetExifOrientation(8);
    ASSERT_TRUE(ParseExifBlock(c.data, p)) << c.name;
    EXPECT_TRUE(p.ExifPresent) << c.name;
    EXPECT_EQ(p.ExifMake, "") << c.name;
    EXPECT_EQ(p.DpiX(), 0) << c.name;
    EXPECT_EQ(p.ExifOrientation(), 0) << c.name;
    EXPECT_NE(p.ExifThumbnail, nullptr) << c.name;
  }
}

// Offsets and counts from the block are never trusted: each damaged block parses without reading
// outside its bytes (the sanitizer build catches any such read), keeps what is readable and cuts
// what runs past the end.
TEST(ExifParse, DamagedOffsetsAndCountsStayInsideTheBlock) {
  // Main entries in tag order as written: 0 Make, 1 Model, 2 XResolution, 3 BitsPerSample,
  // 4 EXIF pointer.
  ExifMaker base;
  base.Ascii(0, 271, "Camera maker")
      .Ascii(0, 272, "Model")
      .Rational(0, 282, {{72, 1}})
      .Short(0, 258, {8, 8, 8})
      .Rational(1, 33434, {{1, 250}})
      .Short(1, 34855, {100, 100, 100});
  const Bytes good = base.Payload();
  {
    TIOParamsVals p;
    ASSERT_TRUE(ParseExifBlock(good, p));
    ASSERT_EQ(p.ExifMake, Z("Camera maker"));
    ASSERT_DOUBLE_EQ(p.ExifExposureTime, 0.004);
  }
  auto patched = [&](size_t at, uint32_t v) {
    Bytes b = good;
    Poke32LE(b, at, v);
    return b;
  };
  const size_t size = good.size() - 6;  // the TIFF structure's size
  struct Case {
    const char* name;
    Bytes data;
    std::string make;
    int dpi;
    double exposure;
  };
  const Case cases[] = {
      {"text offset past the end", patched(ExifMaker::MainValueAt(0), 0xFFFFFFF0u), "", 72, 0.004},
      {"text offset + count wraps in 32 bits", patched(ExifMaker::MainValueAt(0), 0xFFFFFFFCu), "", 72, 0.004},
      {"text count runs past the end", patched(ExifMaker::MainCountAt(0), 60000), "cut", 72, 0.004},
      {"text count of 4 GiB", patched(ExifMaker::MainCountAt(0), 0xFFFFFFFFu), "", 72, 0.004},
      {"fraction offset past the end", patched(ExifMaker::MainValueAt(2), 0xFFFFFFFCu), Z("Camera maker"), 300, 0.004},
      {"fraction in the last 4 bytes", patched(ExifMaker::MainValueAt(2), static_cast<uint32_t>(size - 4)), Z("Camera maker"), -1, 0.004},
      {"depth array past the end", patched(ExifMaker::MainValueAt(3), 0xFFFFFFF0u), Z("Camera maker"), 72, 0.004},
      {"depth array of 4 G entries", patched(ExifMaker::MainCountAt(3), 0xFFFFFFFFu), "", 0, 0},
      // Elements of a byte-typed depth entry all read as 0: nothing to walk through.
      {"byte-typed depth entry of 4 G elements",
       [&] {
         Bytes b = patched(ExifMaker::MainCountAt(3), 0xFFFFFFFFu);
         b[ExifMaker::MainCountAt(3) - 2] = 1;
         return b;
       }(),
       Z("Camera maker"), 72, 0.004},
      {"EXIF pointer past the end", patched(ExifMaker::MainValueAt(4), 0x7FFFFFF0u), Z("Camera maker"), 72, 0},
      {"EXIF pointer negative", patched(ExifMaker::MainValueAt(4), 0xFFFFFFF0u), Z("Camera maker"), 72, 0},
      {"EXIF pointer to the main directory", patched(ExifMaker::MainValueAt(4), 8), Z("Camera maker"), 72, 0},
      {"EXIF pointer to the last byte", patched(ExifMaker::MainValueAt(4), static_cast<uint32_t>(size - 1)), Z("Camera maker"), 72, 0},
      {"main directory claims 65535 entries", [&] { Bytes b = good; b[14] = b[15] = 0xFF; return b; }(), Z("Camera maker"), 72, 0.004},
      {"main directory loops to itself", patched(6 + 10 + 12 * 5, 8), Z("Camera maker"), 72, 0.004},
  };
  for (const Case& c : cases) {
    TIOParamsVals p;
    Bytes exact = c.data;
    ASSERT_TRUE(ParseExifBlock(exact, p)) << c.name;
    if (c.make == "cut") {
      // Everything from the text's offset to the end of the block.
      EXPECT_EQ(p.ExifMake.substr(0, 13), Z("Camera maker")) << c.name;
      EXPECT_LT(p.ExifMake.size(), size) << c.name;
    } else {
      EXPECT_EQ(p.ExifMake, c.make) << c.name;
    }
    if (c.dpi >= 0) {
      EXPECT_EQ(p.DpiX(), c.dpi) << c.name;
    }
    EXPECT_DOUBLE_EQ(p.ExifExposureTime, c.exposure) << c.name;
  }
}

// Every prefix of a valid block with a thumbnail, and every byte of it inverted, parses without
// a fault; a prefix under 6 bytes is refused.
TEST(ExifParse, EveryTruncationAndByteFlip) {
  TempDir dir;
  ASSERT_EQ(RunCommand("convert -size 8x8 xc:blue '" + (dir / "t.jpg").string() + "' > /dev/null 2>&1"), 0);
  ExifMaker m;
  m.Ascii(0, 271, "Maker")
      .Rational(0, 282, {{72, 1}})
      .Short(0, 258, {8, 8, 8})
      .Ascii(1, 36867, "2020:01:01 00:00:00")
      .Short(1, 34855, {50, 60, 70})
      .Undefined(1, 37510, std::string("ASCII\0\0\0text", 12))
      .Thumbnail(ReadFileBytes(dir / "t.jpg"));
  const Bytes good = m.Payload();
  {
    TIOParamsVals p;
    ASSERT_TRUE(ParseExifBlock(good, p));
    ASSERT_EQ(p.ExifThumbnail->Width(), 8);
  }
  for (size_t n = 0; n <= good.size(); ++n) {
    TIOParamsVals p;
    Bytes prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(ParseExifBlock(prefix, p), n >= 6) << n;
  }
  for (size_t i = 6; i < good.size(); ++i) {
    TIOParamsVals p;
    Bytes flipped = good;
    flipped[i] ^= 0xFF;
    EXPECT_TRUE(ParseExifBlock(flipped, p)) << i;
  }
}

TEST(ExifParse, ThumbnailDirectoryOffsetsPastTheEnd) {
  TempDir dir;
  ASSERT_EQ(RunCommand("convert -size 8x8 xc:blue '" + (dir / "t.jpg").string() + "' > /dev/null 2>&1"), 0);
  const Bytes jpeg = ReadFileBytes(dir / "t.jpg");
  const Bytes good = ExifMaker().Ascii(0, 271, "Maker").Thumbnail(jpeg).Payload();
  // The second directory follows the main one (2 + 12 + 4 bytes at 8, then the text value).
  const size_t thumbDir = 6 + 8 + 18 + 6;
  ASSERT_EQ(good[thumbDir], 3);
  const size_t startField = thumbDir + 2 + 12 + 8, lengthField = thumbDir + 2 + 24 + 8;
  const struct {
    const char* name;
    size_t at;
    uint32_t value;
    int width;  // of the thumbnail afterwards; 0 = none decoded
  } cases[] = {
      {"stream start past the end", startField, 0xFFFFFFF0u, 0},
      {"length beyond the block is cut", lengthField, 0x7FFFFFFFu, 8},
      {"length of zero means the rest", lengthField, 0, 8},
      {"next-directory pointer past the end", 6 + 8 + 2 + 12, 0x00FFFFFFu, 0},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    Poke32LE(b, c.at, c.value);
    TIOParamsVals p;
    ASSERT_TRUE(ParseExifBlock(b, p)) << c.name;
    EXPECT_EQ(p.ExifMake, Z("Maker")) << c.name;
    ASSERT_NE(p.ExifThumbnail, nullptr) << c.name;
    EXPECT_EQ(p.ExifThumbnail->Width(), c.width) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------

TIOParamsVals& Filled(TIOParamsVals& p) {
  p.ExifPresent = true;
  p.ExifImageDescription = "desc";
  p.ExifMake = "Maker";
  p.ExifModel = "";  // left out
  p.SetExifOrientation(3);
  p.SetExifXResolution(72.9);
  p.SetExifYResolution(300);
  p.ExifSoftware = "sw";
  p.ExifDateTime = "2020:02:02 02:02:02";
  p.ExifWhitePoint = {0.3127, 0.329};
  p.ExifCopyright = "me";
  p.ExifExposureTime = 0.004;
  p.ExifFNumber = 2.8;
  p.ExifIsoSpeedRatings = {100, 200};
  p.ExifVersion = "02300";  // one byte too long: cut
  p.ExifFlashpixVersion = "0100";
  p.ExifDateTimeOriginal = "2019:01:01 10:00:00";
  p.ExifExposureBiasValue = -0.3;
  p.ExifBrightnessValue = -5000;
  p.ExifFocalLength = 5000.5;
  p.ExifSubsecTime = "42";
  p.ExifPixelXDimension = 70000;  // past 16 bits: a LONG
  p.ExifUserCommentCode = std::string("ASCII\0\0\0", 8);
  p.ExifUserComment = "note";
  return p;
}

TEST(ExifBuild, LayoutOfTheBlock) {
  TIOParamsVals p;
  const Bytes block = BuildExifBlock(Filled(p));
  ASSERT_EQ(std::string(block.begin(), block.begin() + 10), std::string("Exif\0\0II*\0", 10));
  const BuiltBlock b = ReadBuilt(block);

  // Directories at even offsets, entries sorted by tag, no second directory.
  EXPECT_EQ(b.mainAt % 2, 0u);
  EXPECT_EQ(b.exifAt % 2, 0u);
  EXPECT_TRUE(std::is_sorted(b.mainTags.begin(), b.mainTags.end()));
  EXPECT_TRUE(std::is_sorted(b.exifTags.begin(), b.exifTags.end()));
  EXPECT_EQ(b.mainNext, 0u);
  EXPECT_EQ(b.exifNext, 0u);
  // Numbers that are 0 and were never read are not written (319, 529, 531, 532 and most of the
  // EXIF directory).
  EXPECT_EQ(b.mainTags, (std::vector<uint16_t>{270, 271, 274, 282, 283, 296, 305, 306, 318, 33432, 34665}));
  EXPECT_EQ(b.exifTags, (std::vector<uint16_t>{33434, 33437, 34855, 36864, 36867, 37379, 37380, 37386, 37510, 37520,
                                                40960, 40962}));
  // Values outside the entries start at even offsets.
  for (const auto* dir : {&b.main, &b.exif})
    for (const auto& [tag, e] : *dir) {
      const uint32_t size = e.type == 5 || e.type == 10 ? 8 * e.count : e.type == 3 ? 2 * e.count : e.type == 4 ? 4 * e.count : e.count;
      if (size > 4) {
        EXPECT_EQ(e.field % 2, 0u) << "tag " << tag;
      }
    }

  EXPECT_EQ(b.TextOf(b.main.at(271)), Z("Maker"));
  EXPECT_EQ(b.main.at(271).count, 6u);
  EXPECT_EQ(b.main.at(282).type, 5);
  EXPECT_EQ(b.Fraction(b.main.at(282)), std::make_pair(int64_t{72}, int64_t{1}));
  EXPECT_EQ(b.Fraction(b.main.at(283)), std::make_pair(int64_t{300}, int64_t{1}));
  EXPECT_EQ(b.main.at(296).field & 0xFFFF, 2u);
  EXPECT_EQ(b.main.at(274).field & 0xFFFF, 3u);
  EXPECT_EQ(b.Fraction(b.main.at(318), 0), std::make_pair(int64_t{312700}, int64_t{1000000}));
  EXPECT_EQ(b.main.at(318).count, 2u);

  const BuiltEntry& subsec = b.exif.at(37520);
  EXPECT_EQ(subsec.count, 3u);  // stands in the entry
  EXPECT_EQ(b.TextOf(subsec), Z("42"));
  EXPECT_EQ(b.exif.at(37380).type, 10);
  EXPECT_EQ(b.Fraction(b.exif.at(37380)), std::make_pair(int64_t{-300000}, int64_t{1000000}));
  EXPECT_EQ(b.Fraction(b.exif.at(37379)), std::make_pair(int64_t{-500000000}, int64_t{100000}));
  EXPECT_EQ(b.Fraction(b.exif.at(37386)), std::make_pair(int64_t{500050000}, int64_t{100000}));
  EXPECT_EQ(b.Fraction(b.exif.at(33434)), std::make_pair(int64_t{4000}, int64_t{1000000}));
  EXPECT_EQ(b.exif.at(34855).count, 2u);
  EXPECT_EQ(b.exif.at(34855).field, 100u | 200u << 16);
  EXPECT_EQ(b.exif.at(36864).type, 7);
  EXPECT_EQ(b.TextOf(b.exif.at(36864)), "0230");
  EXPECT_EQ(b.TextOf(b.exif.at(40960)), "0100");
  EXPECT_EQ(b.exif.at(40962).type, 4);
  EXPECT_EQ(b.exif.at(40962).field, 70000u);
  EXPECT_EQ(b.exif.at(37510).type, 7);  // UNDEFINED: the code prefix, then the text, no zero
  EXPECT_EQ(b.TextOf(b.exif.at(37510)), std::string("ASCII\0\0\0note", 12));
  EXPECT_EQ(b.exif.count(36868), 0u);  // empty texts are left out
}

TEST(ExifBuild, ParsesBackIntoTheSameFields) {
  TIOParamsVals p;
  Filled(p);
  TIOParamsVals q;
  ASSERT_TRUE(ParseExifBlock(BuildExifBlock(p), q));
  EXPECT_EQ(q.ExifMake, Z(p.ExifMake));
  EXPECT_EQ(q.ExifImageDescription, Z(p.ExifImageDescription));
  EXPECT_EQ(q.ExifOrientation(), 3);
  EXPECT_EQ(q.DpiX(), 72);
  EXPECT_EQ(q.DpiY(), 300);
  EXPECT_DOUBLE_EQ(q.ExifExposureTime, 0.004);
  EXPECT_DOUBLE_EQ(q.ExifFNumber, 2.8);
  EXPECT_DOUBLE_EQ(q.ExifExposureBiasValue, -0.3);
  EXPECT_DOUBLE_EQ(q.ExifBrightnessValue, -5000);
  EXPECT_DOUBLE_EQ(q.ExifFocalLength, 5000.5);
  EXPECT_EQ(q.ExifIsoSpeedRatings, p.ExifIsoSpeedRatings);
  EXPECT_EQ(q.ExifVersion, "0230");
  EXPECT_EQ(q.ExifUserCommentCode, p.ExifUserCommentCode);
  EXPECT_EQ(q.ExifUserComment, "note");
  EXPECT_EQ(q.ExifSubsecTime, Z("42"));

  // A photo saved again and again keeps its texts: the zero a text was read with is not added twice.
  const Bytes once = BuildExifBlock(q);
  TIOParamsVals r;
  ASSERT_TRUE(ParseExifBlock(once, r));
  EXPECT_EQ(r.ExifMake, Z(p.ExifMake));
  EXPECT_EQ(BuildExifBlock(r), once);
}

// One JPEG marker carries at most 65,533 bytes; the longest texts are left out until it fits.
TEST(ExifBuild, OversizedTextsAreLeftOutUntilTheBlockFits) {
  TIOParamsVals p;
  p.ExifMake = std::string(40000, 'm');
  p.ExifUserComment = std::string(30000, 'c');
  p.ExifCopyright = std::string(20000, 'r');
  p.ExifModel = "QV";
  const Bytes block = BuildExifBlock(p);
  ASSERT_LE(block.size(), kMaxExifBlockSize);
  const BuiltBlock b = ReadBuilt(block);
  EXPECT_EQ(b.main.count(271), 0u);  // the longest went
  EXPECT_EQ(b.TextOf(b.main.at(33432)).size(), 20001u);
  EXPECT_EQ(b.TextOf(b.exif.at(37510)).size(), 30008u);  // an 8-byte code of zeros, then the text
  EXPECT_EQ(b.TextOf(b.main.at(272)), Z("QV"));

  // Many texts sharing one long value (a hostile block can point them all at it).
  TIOParamsVals q;
  const std::string big(30000, 'x');
  for (std::string* s : {&q.ExifMake, &q.ExifModel, &q.ExifSoftware, &q.ExifDateTime, &q.ExifCopyright,
                         &q.ExifDateTimeOriginal, &q.ExifSubsecTime, &q.ExifRelatedSoundFile})
    *s = big;
  const Bytes many = BuildExifBlock(q);
  EXPECT_LE(many.size(), kMaxExifBlockSize);
  EXPECT_GT(many.size(), 60000u);  // two of them still fit
  EXPECT_EQ(ReadBuilt(many).main.count(282), 1u);
}

// A number the source never had is no fact about the photo: a 0 that only stands for "absent" is
// left out, one the source stated (no flash, no exposure bias) is kept. Texts and counts are
// written as read.
TEST(ExifBuild, WritesWhatTheSourceStated) {
  const struct {
    const char* name;
    void (*set)(TIOParamsVals&);
    bool inMain;
    uint16_t tag;
    int type;        // 0: the tag is absent
    uint32_t count;
    std::string bytes;  // the value bytes, when given
  } cases[] = {
      {"flash never read", [](TIOParamsVals&) {}, false, 37385, 0, 0, ""},
      {"flash read as 0", [](TIOParamsVals& p) { p.ExifTagsRead.insert(37385); }, false, 37385, 3, 1, std::string(2, '\0')},
      {"aperture never read", [](TIOParamsVals&) {}, false, 37378, 0, 0, ""},
      {"subject distance never read", [](TIOParamsVals&) {}, false, 37382, 0, 0, ""},
      {"exposure bias read as 0", [](TIOParamsVals& p) { p.ExifTagsRead.insert(37380); }, false, 37380, 10, 1,
       std::string("\0\0\0\0\x40\x42\x0f\0", 8)},
      {"white point never read", [](TIOParamsVals&) {}, true, 318, 0, 0, ""},
      {"YCbCr coefficients never read", [](TIOParamsVals&) {}, true, 529, 0, 0, ""},
      {"orientation never read", [](TIOParamsVals&) {}, true, 274, 0, 0, ""},
      {"orientation 6", [](TIOParamsVals& p) { p.SetExifOrientation(6); }, true, 274, 3, 1, std::string("\x06\0", 2)},
      {"one ISO rating", [](TIOParamsVals& p) { p.ExifIsoSpeedRatings = {200, 0}; }, false, 34855, 3, 1,
       std::string("\xc8\0", 2)},
      {"two ISO ratings", [](TIOParamsVals& p) { p.ExifIsoSpeedRatings = {100, 200}; }, false, 34855, 3, 2,
       std::string("\x64\0\xc8\0", 4)},
      {"file source", [](TIOParamsVals& p) { p.ExifFileSource = 3; }, false, 41728, 7, 1, "\x03"},
      {"scene type", [](TIOParamsVals& p) { p.ExifSceneType = 1; }, false, 41729, 7, 1, "\x01"},
      {"components configuration", [](TIOParamsVals& p) { p.ExifComponentsConfiguration = std::string("\1\2\3\0", 4); },
       false, 37121, 7, 4, std::string("\1\2\3\0", 4)},
      {"comment without a code", [](TIOParamsVals& p) { p.ExifUserComment = "hi"; }, false, 37510, 7, 10,
       std::string(8, '\0') + "hi"},
      {"artist", [](TIOParamsVals& p) { p.ExifArtist = "Ann"; }, true, 315, 2, 4, Z("Ann")},
      {"image width within 16 bits", [](TIOParamsVals& p) { p.ExifPixelXDimension = 600; }, false, 40962, 3, 1,
       std::string("\x58\x02", 2)},
  };
  for (const auto& c : cases) {
    TIOParamsVals p;
    p.ExifPresent = true;
    c.set(p);
    const BuiltBlock b = ReadBuilt(BuildExifBlock(p));
    const auto& dir = c.inMain ? b.main : b.exif;
    if (c.type == 0) {
      EXPECT_EQ(dir.count(c.tag), 0u) << c.name;
      continue;
    }
    ASSERT_EQ(dir.count(c.tag), 1u) << c.name;
    const BuiltEntry& e = dir.at(c.tag);
    EXPECT_EQ(e.type, c.type) << c.name;
    EXPECT_EQ(e.count, c.count) << c.name;
    const uint32_t size = e.type == 10 ? 8 * e.count : e.type == 3 ? 2 * e.count : e.count;
    const std::string bytes = size <= 4 ? std::string(b.tiff.begin() + static_cast<std::ptrdiff_t>(e.fieldAt),
                                                      b.tiff.begin() + static_cast<std::ptrdiff_t>(e.fieldAt + size))
                                        : std::string(b.tiff.begin() + e.field, b.tiff.begin() + e.field + size);
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

// What a block states survives a load and a rebuild: a single ISO rating stays single, a flash
// of 0 stays, Artist and the channel order come back.
TEST(ExifBuild, ReadAndRebuiltAgree) {
  const Bytes source = ExifMaker()
                           .Ascii(0, 315, "Ann")
                           .Short(1, 34855, {200})
                           .Short(1, 37385, {0})
                           .Undefined(1, 37121, std::string("\1\2\3\0", 4))
                           .Payload();
  TIOParamsVals p;
  ASSERT_TRUE(ParseExifBlock(source, p));
  EXPECT_EQ(p.ExifArtist, Z("Ann"));
  EXPECT_EQ(p.ExifIsoSpeedRatings[1], 0);
  const BuiltBlock b = ReadBuilt(BuildExifBlock(p));
  EXPECT_EQ(b.TextOf(b.main.at(315)), Z("Ann"));
  EXPECT_EQ(b.exif.at(34855).count, 1u);
  ASSERT_EQ(b.exif.count(37385), 1u);
  EXPECT_EQ(b.exif.at(37385).field, 0u);
  EXPECT_EQ(b.TextOf(b.exif.at(37121)), std::string("\1\2\3\0", 4));
  EXPECT_EQ(b.exif.count(37378), 0u);
}

TEST(ExifCopy, CopiesTheGroupThroughTheLinkedSetters) {
  TIOParamsVals src;
  Filled(src);
  src.TiffImageDescription = "from the TIFF tag";
  src.ExifResolutionUnit = 3;
  TIOParamsVals dst;
  dst.ExifPresent = false;
  CopyExifFields(src, dst);
  EXPECT_FALSE(dst.ExifPresent);
  EXPECT_EQ(dst.ExifThumbnail, nullptr);
  EXPECT_EQ(dst.ExifImageDescription, "from the TIFF tag");
  EXPECT_EQ(dst.TiffOrientation(), 3);
  EXPECT_EQ(dst.DpiX(), 72);
  EXPECT_EQ(dst.DpiY(), 300);
  EXPECT_EQ(dst.ExifResolutionUnit, 3);
  EXPECT_EQ(dst.ExifMake, "Maker");
  EXPECT_EQ(dst.ExifWhitePoint, src.ExifWhitePoint);
  EXPECT_EQ(dst.ExifUserComment, "note");
  EXPECT_EQ(dst.ExifUserCommentCode, src.ExifUserCommentCode);
  EXPECT_EQ(dst.ExifPixelXDimension, 70000);
}

}  // namespace
}  // namespace qv
