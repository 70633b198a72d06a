// The TIFF reader against libtiff's own decode: fixtures are made at test time by ImageMagick and
// tiffcp, decoded by tiff2rgba, and compared pixel by pixel with what the front end loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/image_io.h"
#include "io/tiff/lzw_decoder.h"
#include "io/tiff/tiff_reader.h"
#include "oracle_tiff.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::RunCommand;

struct Rgba {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;  // r, g, b, a per pixel, top row first
  const uint8_t* at(int32_t x, int32_t y) const { return &px[(size_t(y) * w + x) * 4]; }
};

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// libtiff's decode: tiff2rgba writes an uncompressed RGBA file, whose strips hold the rows.
Rgba LibtiffDecode(const fs::path& tif, const fs::path& out) {
  Rgba r;
  if (RunCommand("tiff2rgba -c none " + Q(tif) + " " + Q(out) + " 2>/dev/null") != 0) return r;
  const test::ParsedTiff t = test::ParseTiff(ReadFileBytes(out));
  r.w = static_cast<int32_t>(t.Tag(256, 0));
  r.h = static_cast<int32_t>(t.Tag(257, 0));
  for (const auto& s : t.Strips) r.px.insert(r.px.end(), s.begin(), s.end());
  r.px.resize(size_t(r.w) * r.h * 4);
  return r;
}

// What the front end loaded, as RGBA (alpha from the alpha plane, 255 without one).
Rgba Loaded(TQvImageIO& io) {
  Rgba r;
  TQvBitmap& b = *io.Bitmap();
  if (!b.HasPixels()) return r;
  r.w = b.Width();
  r.h = b.Height();
  r.px.resize(size_t(r.w) * r.h * 4);
  for (int32_t y = 0; y < r.h; ++y)
    for (int32_t x = 0; x < r.w; ++x) {
      const TRGB c = b.GetPixelRgb(x, y);
      uint8_t* d = &r.px[(size_t(y) * r.w + x) * 4];
      d[0] = c.r;
      d[1] = c.g;
      d[2] = c.b;
      d[3] = 255;
    }
  if (b.HasAlphaPlane()) {
    TQvBitmap& a = b.AlphaPlane();
    for (int32_t y = 0; y < r.h && y < a.Height(); ++y) {
      const uint8_t* row = a.RowPointer(y);
      for (int32_t x = 0; x < r.w && x < a.Width(); ++x) r.px[(size_t(y) * r.w + x) * 4 + 3] = row[x];
    }
  }
  return r;
}

// How our pixels relate to libtiff's.
enum class Expect {
  Exact,
  Jpeg,        // lossy: both decode the same stream, small rounding differences allowed
  Within1,     // 16-bit samples: libtiff rounds to 8 bits, we take the high byte
  FillOrder1,  // FillOrder 2 on multi-bit samples is ignored: libtiff's decode of the file
               // relabelled FillOrder 1 is the reference
  Unassoc,     // unassociated alpha: libtiff premultiplies, we keep colour and alpha apart
  NoPixels     // a compression or layout no path draws: no failure, and no pixels
};

struct Case {
  const char* source;
  const char* options;
  Expect expect;
};

class TiffMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InstallDefaultTiffLzwDecoder();
    dir_ = new test::TempDir();
    const std::string plasma = "convert -size 37x23 -seed 1 plasma: ";
    const std::map<std::string, std::string> sources = {
        {"mono", plasma + "-monochrome -depth 1"},
        {"grey4", plasma + "-colorspace Gray -depth 4"},
        {"grey8", plasma + "-colorspace Gray -depth 8"},
        {"grey16", plasma + "-colorspace Gray -depth 16"},
        {"pal8", plasma + "-depth 8 -type Palette"},
        {"pal4", plasma + "-depth 4 -colors 16 -type Palette"},
        {"rgb", plasma + "-depth 8"},
        {"rgb16", plasma + "-depth 16"},
        {"rgba", plasma + "-depth 8 ( -size 37x23 gradient: ) -alpha off -compose copy_opacity -composite"},
        {"cmyk", plasma + "-depth 8 -colorspace CMYK"},
    };
    for (const auto& [name, cmd] : sources) {
      std::string c = cmd;
      for (auto pos = c.find("( "); pos != std::string::npos; pos = c.find("( ", pos + 3)) c.replace(pos, 1, "\\(");
      for (auto pos = c.find(" )"); pos != std::string::npos; pos = c.find(" )", pos + 3)) c.replace(pos + 1, 1, "\\)");
      ASSERT_EQ(RunCommand(c + " -compress none " + Q(Src(name))), 0) << c;
    }
    // WhiteIsZero variants: the same samples relabelled, so libtiff shows them inverted.
    for (const char* name : {"mono", "grey8", "grey4"}) {
      const fs::path w = Src(std::string(name) + "w");
      fs::copy_file(Src(name), w);
      ASSERT_EQ(RunCommand("tiffset -s 262 0 " + Q(w) + " >/dev/null"), 0);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static fs::path Src(const std::string& name) { return *dir_ / (name + ".tif"); }
  static test::TempDir* dir_;
};
test::TempDir* TiffMatrix::dir_ = nullptr;

void Compare(const Rgba& ours, const Rgba& ref, Expect expect, const std::string& what) {
  ASSERT_EQ(ours.w, ref.w) << what;
  ASSERT_EQ(ours.h, ref.h) << what;
  int worst = 0;
  for (int32_t y = 0; y < ref.h; ++y)
    for (int32_t x = 0; x < ref.w; ++x) {
      const uint8_t* o = ours.at(x, y);
      const uint8_t* r = ref.at(x, y);
      for (int c = 0; c < 3; ++c) {
        int want = r[c];
        int got = o[c];
        if (expect == Expect::Unassoc) got = (got * o[3] + 127) / 255;
        worst = std::max(worst, std::abs(got - want));
      }
      if (expect == Expect::Unassoc) {
        ASSERT_EQ(o[3], r[3]) << what << " alpha at " << x << "," << y;
      }
    }
  const int allowed = expect == Expect::Jpeg ? 6 : expect == Expect::Within1 || expect == Expect::Unassoc ? 1 : 0;
  EXPECT_LE(worst, allowed) << what;
}

TEST_F(TiffMatrix, DecodesLikeLibtiff) {
  const Case cases[] = {
      // bilevel, both photometric interpretations, every coding; the fax codings of a BlackIsZero
      // image must come out as libtiff shows them (coded white is black there)
      {"mono", "-c none", Expect::Exact},         {"mono", "-c lzw", Expect::Exact},
      {"mono", "-c packbits", Expect::Exact},     {"mono", "-c g3", Expect::Exact},
      {"mono", "-c g3:2d", Expect::Exact},        {"mono", "-c g4", Expect::Exact},
      {"mono", "-c g3 -f lsb2msb", Expect::Exact}, {"mono", "-c g4 -f lsb2msb", Expect::Exact},
      {"mono", "-c g3:2d -r 5", Expect::Exact},   {"mono", "-c g4 -B", Expect::Exact},
      {"mono", "-c none -t -w 16 -l 16", Expect::Exact}, {"mono", "-c g4 -t -w 16 -l 16", Expect::Exact},
      {"monow", "-c none", Expect::Exact},        {"monow", "-c lzw", Expect::Exact},
      {"monow", "-c packbits", Expect::Exact},    {"monow", "-c g3", Expect::Exact},
      {"monow", "-c g3:2d", Expect::Exact},       {"monow", "-c g4", Expect::Exact},
      // grey
      // 4-bit grey: 15 is white
      {"grey4", "-c none", Expect::Exact},        {"grey4", "-c lzw", Expect::Exact},
      {"grey4", "-c packbits -B", Expect::Exact}, {"grey4w", "-c none", Expect::Exact},
      {"grey8", "-c none", Expect::Exact},        {"grey8", "-c lzw", Expect::Exact},
      {"grey8", "-c lzw:2", Expect::Exact},       {"grey8", "-c packbits", Expect::Exact},
      {"grey8", "-c lzw:2 -B -r 4", Expect::Exact}, {"grey8", "-c jpeg", Expect::Jpeg},
      // FillOrder 2: honoured for bilevel data of every coding, ignored for wider samples
      {"grey8", "-c none -f lsb2msb", Expect::FillOrder1}, {"mono", "-c none -f lsb2msb", Expect::Exact},
      {"mono", "-c packbits -f lsb2msb", Expect::Exact},   {"monow", "-c none -f lsb2msb", Expect::Exact},
      {"grey8", "-c none -t -w 16 -l 16", Expect::Exact}, {"grey8", "-c lzw:2 -t -w 16 -l 32", Expect::Exact},
      {"grey8w", "-c none", Expect::Exact},       {"grey8w", "-c lzw", Expect::Exact},
      {"grey16", "-c none", Expect::Within1},     {"grey16", "-c lzw:2", Expect::Within1},
      {"grey16", "-c lzw:2 -B", Expect::Within1}, {"grey16", "-c packbits -B", Expect::Within1},
      // palette
      {"pal8", "-c none", Expect::Exact},         {"pal8", "-c lzw", Expect::Exact},
      {"pal8", "-c packbits", Expect::Exact},     {"pal8", "-c lzw -t -w 16 -l 16", Expect::Exact},
      {"pal4", "-c none", Expect::Exact},         {"pal4", "-c lzw -B", Expect::Exact},
      // RGB
      {"rgb", "-c none", Expect::Exact},          {"rgb", "-c lzw", Expect::Exact},
      {"rgb", "-c lzw:2", Expect::Exact},         {"rgb", "-c packbits", Expect::Exact},
      {"rgb", "-c lzw:2 -B -r 3", Expect::Exact}, {"rgb", "-c jpeg", Expect::Jpeg},
      {"rgb", "-c jpeg:r", Expect::Jpeg},         {"rgb", "-c jpeg -r 16", Expect::Jpeg},
      {"rgb", "-c jpeg -t -w 16 -l 16", Expect::Jpeg},
      {"rgb", "-p separate -c none", Expect::Exact}, {"rgb", "-p separate -c lzw:2", Expect::Exact},
      {"rgb", "-p separate -c packbits -r 5", Expect::Exact},
      {"rgb", "-c none -t -w 16 -l 16", Expect::Exact}, {"rgb", "-c lzw:2 -t -w 32 -l 16", Expect::Exact},
      {"rgb16", "-c none", Expect::Within1},      {"rgb16", "-c lzw:2 -B", Expect::Within1},
      {"rgba", "-c none", Expect::Unassoc},       {"rgba", "-c lzw:2", Expect::Unassoc},
      {"rgba", "-c packbits -t -w 16 -l 16", Expect::Unassoc},
      {"cmyk", "-c none", Expect::Exact},         {"cmyk", "-c lzw", Expect::Exact},
      {"cmyk", "-c packbits -B", Expect::Exact},
      // CMYK in JPEG holds the TIFF's ink amounts, in strips and in tiles
      {"cmyk", "-c jpeg", Expect::Jpeg},          {"cmyk", "-c jpeg -r 8", Expect::Jpeg},
      {"cmyk", "-c jpeg -t -w 16 -l 16", Expect::Jpeg},
      // no path: Deflate
      {"rgb", "-c zip", Expect::NoPixels},        {"grey8", "-c zip:2", Expect::NoPixels},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string what = std::string(c.source) + " " + c.options;
    const fs::path file = *dir_ / ("case" + std::to_string(n) + ".tif");
    const fs::path ref_file = *dir_ / ("ref" + std::to_string(n++) + ".tif");
    ASSERT_EQ(RunCommand("tiffcp " + std::string(c.options) + " " + Q(Src(c.source)) + " " + Q(file)), 0) << what;
    TQvImageIO io;
    EXPECT_EQ(io.LoadTiffFile(file), 1) << what;
    EXPECT_FALSE(io.Aborting) << what;
    EXPECT_EQ(io.Params().FileType, 1);
    if (c.expect == Expect::NoPixels) {
      EXPECT_FALSE(io.Bitmap()->HasPixels()) << what;
      EXPECT_EQ(io.Params().Width, 37) << what;
      continue;
    }
    if (c.expect == Expect::FillOrder1) {
      const fs::path relabelled = *dir_ / "fill1.tif";
      fs::copy_file(file, relabelled, fs::copy_options::overwrite_existing);
      ASSERT_EQ(RunCommand("tiffset -s 266 1 " + Q(relabelled) + " >/dev/null"), 0);
      Compare(Loaded(io), LibtiffDecode(relabelled, ref_file), Expect::Exact, what);
      continue;
    }
    Compare(Loaded(io), LibtiffDecode(file, ref_file), c.expect, what);
  }
}

// A BlackIsZero fax image keeps libtiff's meaning also for the codings where the decoders' white
// is the file's black; this pins one pixel so the matrix cannot pass by comparing two blanks.
TEST_F(TiffMatrix, BlackIsZeroFaxIsNotBlank) {
  const fs::path file = *dir_ / "g4.tif";
  ASSERT_EQ(RunCommand("tiffcp -c g4 " + Q(Src("mono")) + " " + Q(file)), 0);
  TQvImageIO io;
  io.LoadTiffFile(file);
  const Rgba ours = Loaded(io);
  const Rgba ref = LibtiffDecode(file, *dir_ / "g4ref.tif");
  ASSERT_EQ(ours.px.size(), ref.px.size());
  size_t white = 0;
  for (size_t i = 0; i < ref.px.size(); i += 4) white += ref.px[i] == 255;
  EXPECT_GT(white, 0u);
  EXPECT_LT(white, ref.px.size() / 4);
  EXPECT_EQ(ours.px, ref.px);
  EXPECT_EQ(io.Bitmap()->PixelFormat(), PixelFormat::Mono1);
}

TEST_F(TiffMatrix, NativeFormatsKeepSamples) {
  struct {
    const char* source;
    PixelFormat format;
  } cases[] = {{"grey8", PixelFormat::Gray8}, {"grey16", PixelFormat::Gray16}, {"pal8", PixelFormat::Palette8},
               {"rgb", PixelFormat::Rgb24}, {"mono", PixelFormat::Mono1}};
  for (const auto& c : cases) {
    TQvImageIO io;
    io.SetNativePixelFormat(true);
    io.LoadTiffFile(Src(c.source));
    ASSERT_FALSE(io.Aborting) << c.source;
    EXPECT_EQ(io.Bitmap()->PixelFormat(), c.format) << c.source;
    const Rgba ref = LibtiffDecode(Src(c.source), *dir_ / "native-ref.tif");
    const Rgba ours = Loaded(io);
    Compare(ours, ref, c.format == PixelFormat::Gray16 ? Expect::Within1 : Expect::Exact, c.source);
  }
  TQvImageIO io;
  io.SetNativePixelFormat(true);
  io.LoadTiffFile(Src("pal8"));
  EXPECT_EQ(io.Params().PaletteCount, 256);
}

TEST_F(TiffMatrix, PagesAreChosenByIndex) {
  const fs::path multi = *dir_ / "multi.tif";
  ASSERT_EQ(RunCommand("tiffcp -c lzw " + Q(Src("grey8")) + " " + Q(Src("rgb")) + " " + Q(Src("mono")) + " " + Q(multi)),
            0);
  TQvImageIO io;
  io.Params().TiffImageIndex = 1;
  EXPECT_EQ(io.LoadTiffFile(multi), 3);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params().TiffImageCount, 3);
  EXPECT_EQ(io.Params().SamplesPerPixel, 3);
  Compare(Loaded(io), LibtiffDecode(Src("rgb"), *dir_ / "p1.tif"), Expect::Exact, "page 1");

  // An index past the last page: no failure, the count of pages, and no pixels (not the previous
  // photo) in the buffer.
  io.Params().TiffImageIndex = 3;
  EXPECT_EQ(io.LoadTiffFile(multi), 3);
  EXPECT_FALSE(io.Aborting);
  EXPECT_FALSE(io.Bitmap()->HasPixels());

  const fs::path two = *dir_ / "two.tif";
  ASSERT_EQ(RunCommand("tiffcp " + Q(Src("rgb")) + " " + Q(Src("cmyk")) + " " + Q(two)), 0);
  TQvImageIO io2;
  io2.Params().TiffImageIndex = 1;
  EXPECT_EQ(io2.LoadTiffFile(two), 2);
  EXPECT_EQ(io2.Params().TiffPhotometric, 5);
  Compare(Loaded(io2), LibtiffDecode(Src("cmyk"), *dir_ / "p2.tif"), Expect::Exact, "second of two");
}

TEST_F(TiffMatrix, HeaderReadFillsParametersOnly) {
  TQvImageIO io;
  io.ReadFileParams(Src("cmyk"), 1);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params().FileType, 1);
  EXPECT_EQ(io.Params().Width, 37);
  EXPECT_EQ(io.Params().Height, 23);
  EXPECT_EQ(io.Params().SamplesPerPixel, 4);
  EXPECT_EQ(io.Params().TiffPhotometric, 5);
  EXPECT_FALSE(io.Bitmap()->HasPixels());
}

TEST_F(TiffMatrix, OrientationOnRequest) {
  const fs::path file = *dir_ / "rot.tif";
  fs::copy_file(Src("rgb"), file);
  ASSERT_EQ(RunCommand("tiffset -s 274 6 " + Q(file) + " >/dev/null"), 0);
  const Rgba stored = LibtiffDecode(Src("rgb"), *dir_ / "rot-ref.tif");
  for (bool apply : {false, true}) {
    TQvImageIO io;
    io.Params().TiffApplyOrientation = apply;
    io.LoadTiffFile(file);
    EXPECT_EQ(io.Params().TiffOrientation(), 6);
    const Rgba ours = Loaded(io);
    if (!apply) {
      Compare(ours, stored, Expect::Exact, "as stored");
      continue;
    }
    // Turned clockwise: the stored top-left pixel ends at the top-right.
    ASSERT_EQ(ours.w, stored.h);
    ASSERT_EQ(ours.h, stored.w);
    for (int32_t y = 0; y < ours.h; ++y)
      for (int32_t x = 0; x < ours.w; ++x)
        ASSERT_EQ(std::vector<uint8_t>(ours.at(x, y), ours.at(x, y) + 3),
                  std::vector<uint8_t>(stored.at(y, stored.h - 1 - x), stored.at(y, stored.h - 1 - x) + 3));
  }
}

TEST_F(TiffMatrix, ExifDirectoryIsReportedAndNotCounted) {
  const fs::path file = *dir_ / "exif.tif";
  fs::copy_file(Src("rgb"), file);
  ASSERT_EQ(RunCommand("exiftool -q -overwrite_original -ExposureTime=1/125 -FNumber=5.6 -ISO=400 "
                       "-DateTimeOriginal='2020:01:02 03:04:05' -Make=Acme " + Q(file)),
            0);
  TQvImageIO io;
  EXPECT_EQ(io.LoadTiffFile(file), 1);
  const TIOParamsVals& p = io.Params();
  EXPECT_TRUE(p.ExifPresent);
  EXPECT_DOUBLE_EQ(p.ExifExposureTime, 1.0 / 125);
  EXPECT_DOUBLE_EQ(p.ExifFNumber, 5.6);
  EXPECT_EQ(p.ExifIsoSpeedRatings[0], 400);
  EXPECT_EQ(p.ExifDateTimeOriginal, std::string("2020:01:02 03:04:05") + '\0');
  EXPECT_EQ(p.ExifMake, std::string("Acme") + '\0');
  EXPECT_EQ(p.TiffImageCount, 1);

  TQvImageIO plain;
  plain.LoadTiffFile(Src("rgb"));
  EXPECT_FALSE(plain.Params().ExifPresent);
  EXPECT_EQ(plain.Params().ExifExposureTime, 0);
  EXPECT_TRUE(plain.Params().ExifDateTimeOriginal.empty());
}

// The textbook conversion of a stored L*a*b* pixel: D50 L*a*b* to XYZ, Bradford adaptation to
// D65, linear sRGB clipped to 0..1, the sRGB curve.
std::array<int, 3> LabToSrgbByFormula(const uint8_t* lab) {
  const double L = lab[0] * 100.0 / 255, a = static_cast<int8_t>(lab[1]), b = static_cast<int8_t>(lab[2]);
  const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  auto finv = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
  const double X50 = 0.9642 * finv(fx), Y50 = finv(fy), Z50 = 0.8249 * finv(fz);
  const double X = 0.9555766 * X50 - 0.0230393 * Y50 + 0.0631636 * Z50;
  const double Y = -0.0282895 * X50 + 1.0099416 * Y50 + 0.0210077 * Z50;
  const double Z = 0.0122982 * X50 - 0.0204830 * Y50 + 1.3299098 * Z50;
  const double lin[3] = {3.2404542 * X - 1.5371385 * Y - 0.4985314 * Z, -0.9692660 * X + 1.8760108 * Y + 0.0415560 * Z,
                         0.0556434 * X - 0.2040259 * Y + 1.0572252 * Z};
  std::array<int, 3> rgb{};
  for (int i = 0; i < 3; ++i) {
    const double v = std::clamp(lin[i], 0.0, 1.0);
    rgb[size_t(i)] = int(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
  }
  return rgb;
}

// L*a*b* files made by ImageMagick and recoded by tiffcp, decoded within 2 levels of the textbook
// conversion. ImageMagick's own reading takes L*a*b* as relative to D65 and tiff2rgba adapts no
// white point (its white is 255, 252, 222), so neither is the reference for colours; on a grey
// ramp, where the white point plays no part, ImageMagick's decode must agree within 2.
TEST_F(TiffMatrix, LabDecodesByTheStandardConversion) {
  const fs::path plasma = *dir_ / "lab.tif", ramp = *dir_ / "labgrey.tif";
  ASSERT_EQ(RunCommand("convert -size 37x23 -seed 1 plasma: -depth 8 -colorspace Lab -compress none " + Q(plasma)), 0);
  ASSERT_EQ(RunCommand("convert -size 256x2 gradient: -depth 8 -colorspace Lab -compress none " + Q(ramp)), 0);
  for (const char* options : {"-c none", "-c lzw", "-c lzw -t -w 16 -l 16"}) {
    const fs::path file = *dir_ / "lab-case.tif", raw = *dir_ / "lab-raw.tif";
    fs::remove(file);
    fs::remove(raw);
    ASSERT_EQ(RunCommand("tiffcp " + std::string(options) + " " + Q(plasma) + " " + Q(file)), 0);
    ASSERT_EQ(RunCommand("tiffcp -s -c none -r 100000 " + Q(file) + " " + Q(raw)), 0);
    const test::ParsedTiff stored = test::ParseTiff(ReadFileBytes(raw));
    ASSERT_EQ(stored.Strips.size(), 1u);
    TQvImageIO io;
    io.LoadTiffFile(file);
    ASSERT_FALSE(io.Aborting) << options;
    EXPECT_EQ(io.Params().TiffPhotometric, 7);  // the parameter set's number for L*a*b*
    const Rgba ours = Loaded(io);
    ASSERT_EQ(stored.Strips[0].size(), size_t(ours.w) * ours.h * 3);
    int worst = 0;
    for (size_t p = 0; p < size_t(ours.w) * ours.h; ++p) {
      const std::array<int, 3> want = LabToSrgbByFormula(&stored.Strips[0][3 * p]);
      for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(ours.px[4 * p + c]) - want[c]));
    }
    EXPECT_LE(worst, 2) << options;
  }
  TQvImageIO io;
  io.LoadTiffFile(ramp);
  ASSERT_FALSE(io.Aborting);
  const fs::path rgb = *dir_ / "labgrey.rgb";
  ASSERT_EQ(RunCommand("convert " + Q(ramp) + " -depth 8 rgb:" + Q(rgb)), 0);
  const std::vector<uint8_t> ref = ReadFileBytes(rgb);
  const Rgba ours = Loaded(io);
  ASSERT_EQ(ref.size(), size_t(ours.w) * ours.h * 3);
  int worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(int(ours.px[i / 3 * 4 + i % 3]) - int(ref[i])));
  EXPECT_LE(worst, 2);
  EXPECT_EQ(ours.at(255, 0)[1], 255);  // white is white
}

// ---------------------------------------------------------------------------------------------
// Hand-made files: one IFD, values after it, then the pixel data.

struct Tag {
  uint16_t tag, type;
  std::vector<uint32_t> values;  // SHORT, LONG or BYTE values; RATIONAL as pairs
};

std::vector<uint8_t> MakeTiff(std::vector<Tag> tags, const std::vector<uint8_t>& pixels, bool le = true,
                              uint32_t nextIfd = 0) {
  std::vector<uint8_t> out;
  auto put = [&](std::vector<uint8_t>& o, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) o.push_back(static_cast<uint8_t>(le ? v >> (8 * i) : v >> (8 * (bytes - 1 - i))));
  };
  auto size_of = [](uint16_t type) { return type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 4 : 1; };
  std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.tag < b.tag; });
  const uint32_t ifd_end = 8 + 2 + 12 * uint32_t(tags.size()) + 4;
  std::vector<uint8_t> extra;
  out.push_back(le ? 'I' : 'M');
  out.push_back(le ? 'I' : 'M');
  put(out, 42, 2);
  put(out, 8, 4);
  put(out, uint32_t(tags.size()), 2);
  uint32_t pixel_offset = 0;
  std::vector<std::pair<size_t, int>> strip_patches;
  for (const Tag& t : tags) {
    const uint32_t count = t.type == 5 ? uint32_t(t.values.size() / 2) : uint32_t(t.values.size());
    put(out, t.tag, 2);
    put(out, t.type, 2);
    put(out, count, 4);
    std::vector<uint8_t> data;
    for (uint32_t v : t.values) put(data, v, size_of(t.type));
    if (data.size() <= 4) {
      data.resize(4, 0);
      if (t.tag == 273) strip_patches.push_back({out.size(), size_of(t.type)});
      out.insert(out.end(), data.begin(), data.end());
    } else {
      put(out, ifd_end + uint32_t(extra.size()), 4);
      extra.insert(extra.end(), data.begin(), data.end());
    }
  }
  put(out, nextIfd, 4);
  out.insert(out.end(), extra.begin(), extra.end());
  pixel_offset = uint32_t(out.size());
  for (auto [pos, bytes] : strip_patches) {
    std::vector<uint8_t> v;
    put(v, pixel_offset, bytes);
    std::copy(v.begin(), v.end(), out.begin() + long(pos));
  }
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

struct Decoded {
  bool aborting = false;
  std::string damage;
  bool drawn = false;
  int32_t count = 0;
  std::unique_ptr<TIOParamsVals> params = std::make_unique<TIOParamsVals>();
  TQvBitmap bitmap;
  std::unique_ptr<TQvMask> mask;
};

std::unique_ptr<Decoded> Decode(const std::vector<uint8_t>& file, bool native = false, int index = 0,
                                bool paramsOnly = false, bool ignoreAlpha = false, bool orient = false) {
  auto d = std::make_unique<Decoded>();
  d->params->TiffApplyOrientation = orient;
  sys::MemoryStream s(file);
  TProgressRec progress;
  progress.Aborting = &d->aborting;
  progress.Damage = &d->damage;
  d->params->NativePixelFormat = native;
  d->params->TiffImageIndex = index;
  d->drawn = DecodeTiffStream(&d->bitmap, s, d->count, d->params.get(), progress, d->mask,
                              {.paramsOnly = paramsOnly, .ignoreAlpha = ignoreAlpha});
  return d;
}

std::vector<Tag> Basic(uint32_t w, uint32_t h, uint32_t bits, uint32_t samples, uint32_t photometric,
                       uint32_t bytes) {
  std::vector<uint32_t> bps(samples, bits);
  return {{256, 4, {w}},        {257, 4, {h}},   {258, 3, bps},  {259, 3, {1}},
          {262, 3, {photometric}}, {273, 4, {0}}, {277, 3, {samples}}, {279, 4, {bytes}}};
}

TEST(TiffReader, ByteOrdersGiveTheSameImage) {
  const std::vector<uint8_t> px = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  auto le = Decode(MakeTiff(Basic(2, 2, 8, 3, 2, 12), px, true));
  auto be = MakeTiff(Basic(2, 2, 8, 3, 2, 12), px, false);
  // In the big-endian file a SHORT stands in the first two bytes of the value field.
  auto b = Decode(be);
  ASSERT_TRUE(le->drawn);
  ASSERT_TRUE(b->drawn);
  for (int y = 0; y < 2; ++y)
    EXPECT_EQ(0, std::memcmp(le->bitmap.RowPointer(y), b->bitmap.RowPointer(y), 6));
  EXPECT_EQ(b->bitmap.RowPointer(0)[0], 30);  // blue of the first pixel
  EXPECT_EQ(b->bitmap.RowPointer(1)[5], 100);  // red of the last pixel
  EXPECT_EQ(b->params->Width, 2);
  EXPECT_EQ(b->params->DpiX(), 300);  // no resolution tags
}

TEST(TiffReader, TagRules) {
  auto tags = Basic(1, 1, 8, 1, 1, 1);
  tags.push_back({282, 5, {11811, 100}});  // 118.11 per centimetre
  tags.push_back({283, 5, {300, 0}});      // a zero denominator counts as 1
  tags.push_back({296, 3, {3}});
  tags.push_back({305, 2, {'a', 'b', 0}});
  tags.push_back({297, 3, {4, 9}});
  auto d = Decode(MakeTiff(tags, {7}));
  EXPECT_EQ(d->params->DpiX(), 299);  // trunc(299.9994)
  EXPECT_EQ(d->params->DpiY(), 762);
  EXPECT_EQ(d->params->ExifSoftware, std::string("ab") + '\0');
  EXPECT_EQ(d->params->TiffPageNumber, 4);
  EXPECT_EQ(d->params->TiffPageCount, 9);
  EXPECT_EQ(d->params->TiffCompression, 0);
}

TEST(TiffReader, SmallPathsFollowTheirFormulas) {
  // one-sample 16-bit RGB: 5-5-5 words, least significant byte first
  {
    auto d = Decode(MakeTiff(Basic(1, 1, 16, 1, 2, 2), {0xFF, 0x7F}, false));
    ASSERT_TRUE(d->drawn);
    EXPECT_EQ(d->bitmap.GetPixelRgb(0, 0).r, 248);
    EXPECT_EQ(d->bitmap.GetPixelRgb(0, 0).b, 248);
  }
  // 16-bit grey keeps 12 significant bits for one program
  for (bool molli : {false, true}) {
    auto tags = Basic(1, 1, 16, 1, 1, 2);
    if (molli) tags.push_back({305, 2, {'L', 'o', 'o', 'k', '@', 'M', 'o', 'l', 'l', 'i', ' ', 'v', '1', '.', '1', 0}});
    auto d = Decode(MakeTiff(tags, {0xFF, 0x0F}));
    EXPECT_EQ(d->bitmap.GetPixelRgb(0, 0).g, molli ? 255 : 15);
  }
  // L*a*b* (D50) to sRGB: white, black and a mid grey (L* 50.2 is sRGB 119), whatever the
  // chroma bytes' sign
  {
    const std::vector<uint8_t> lab = {255, 0, 0, 0, 0, 0, 128, 0, 0, 128, 0x80, 0x7F};
    auto d = Decode(MakeTiff(Basic(4, 1, 8, 3, 8, 12), lab));
    ASSERT_TRUE(d->drawn);
    EXPECT_EQ(d->bitmap.GetPixelRgb(0, 0), (TRGB{255, 255, 255}));
    EXPECT_EQ(d->bitmap.GetPixelRgb(1, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(d->bitmap.GetPixelRgb(2, 0), (TRGB{119, 119, 119}));
    // a = −128 is green, b = +127 yellow: no blue, much green
    const TRGB c = d->bitmap.GetPixelRgb(3, 0);
    EXPECT_EQ(c.b, 0);
    EXPECT_GT(c.g, 120);
    EXPECT_LT(c.r, 60);
  }
  // CMYK: no ink is white, full black ink is black
  {
    auto d = Decode(MakeTiff(Basic(2, 1, 8, 4, 5, 8), {0, 0, 0, 0, 0, 0, 0, 255}));
    EXPECT_EQ(d->bitmap.GetPixelRgb(0, 0).g, 255);
    EXPECT_EQ(d->bitmap.GetPixelRgb(1, 0).g, 0);
  }
  // palette: high bytes of the colour map; Palette8 only when native formats are allowed
  for (bool native : {false, true}) {
    auto tags = Basic(1, 1, 1, 1, 3, 1);
    tags.push_back({320, 3, {0xFFFF, 0x00FF, 0x1234, 0x5678, 0xABCD, 0x0000}});
    auto d = Decode(MakeTiff(tags, {0x80}), native);  // the one pixel has index 1
    ASSERT_TRUE(d->drawn);
    EXPECT_EQ(d->bitmap.PixelFormat(), PixelFormat::Rgb24);  // Palette8 needs 8-bit indexes
    EXPECT_EQ(d->params->Palette[0].r, 255);
    EXPECT_EQ(d->params->Palette[1].r, 0);
    EXPECT_EQ(d->bitmap.GetPixelRgb(0, 0).g, 0x56);
  }
}

// A ColorMap read by the element rule from one look-up and one read: values that cannot be read
// (another type, an offset past the end, a count short of 3 × 2^bits) give 0, a single SHORT value
// stands for every element.
TEST(TiffReader, ColorMapThatCannotBeReadGivesZeros) {
  struct Case {
    const char* what;
    Tag map;
    uint8_t want_r0, want_b1;  // red of entry 0, blue of entry 1
  } cases[] = {
      {"SHORT, whole", {320, 3, {0x1100, 0x2200, 0x3300, 0x4400, 0x5500, 0x6600}}, 0x11, 0x66},
      {"SHORT, one value for all", {320, 3, {0x7700}}, 0x77, 0x77},
      {"SHORT, count short of the map", {320, 3, {0x1100, 0x2200, 0x3300, 0x4400}}, 0x11, 0},
      {"RATIONAL", {320, 5, {0x1100, 1, 0x2200, 1, 0x3300, 1, 0x4400, 1, 0x5500, 1, 0x6600, 1}}, 0, 0},
  };
  for (const auto& c : cases) {
    auto tags = Basic(1, 1, 1, 1, 3, 1);
    tags.push_back(c.map);
    auto d = Decode(MakeTiff(tags, {0x80}));
    ASSERT_TRUE(d->drawn) << c.what;
    ASSERT_EQ(d->params->Palette.size(), 2u) << c.what;
    EXPECT_EQ(d->params->Palette[0].r, c.want_r0) << c.what;
    EXPECT_EQ(d->params->Palette[1].b, c.want_b1) << c.what;
  }
  // A SHORT map of 3 × 2^16 values whose offset lies far past the end of a small file.
  auto tags = Basic(1, 1, 16, 1, 1, 2);
  tags.push_back({320, 3, {1, 2, 3}});
  std::vector<uint8_t> file = MakeTiff(tags, {1, 2});
  const size_t entry = 8 + 2 + 12 * 8;  // the ColorMap is the last of the nine sorted entries
  ASSERT_EQ(file[entry] | file[entry + 1] << 8, 320);
  const uint32_t count_and_offset[2] = {3 * 65536, 0x7FFFFFF0};
  std::memcpy(&file[entry + 4], count_and_offset, sizeof count_and_offset);  // little-endian host and file
  auto d = Decode(file);
  EXPECT_TRUE(d->drawn);
  ASSERT_EQ(d->params->Palette.size(), 65536u);
  EXPECT_EQ(d->params->Palette[65535].g, 0);
}

// Uncompressed data cut short is drawn from what is there, the missing bytes as 0, and noted as
// damage; so is a strip that starts past the end. Intact files carry no note.
TEST(TiffReader, ShortOrMissingStripsAreDrawnAndNoted) {
  const std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 4 × 3 grey
  auto intact = Decode(MakeTiff(Basic(4, 3, 8, 1, 1, 12), px), true);
  ASSERT_TRUE(intact->drawn);
  EXPECT_EQ(intact->damage, "");
  EXPECT_EQ(intact->bitmap.RowPointer(2)[3], 12);

  auto file = MakeTiff(Basic(4, 3, 8, 1, 1, 12), px);
  file.pop_back();  // one byte short
  auto shorter = Decode(file, true);
  ASSERT_TRUE(shorter->drawn);
  EXPECT_FALSE(shorter->aborting);
  EXPECT_EQ(shorter->damage, "truncated TIFF data");
  EXPECT_EQ(shorter->bitmap.RowPointer(2)[2], 11);
  EXPECT_EQ(shorter->bitmap.RowPointer(2)[3], 0);

  // Two strips of two rows and one; the second's offset lies past the end of the file.
  auto tags = Basic(4, 3, 8, 1, 1, 0);
  tags[5] = {273, 4, {0, 0}};
  tags[7] = {279, 4, {8, 4}};
  tags.push_back({278, 4, {2}});
  auto two = MakeTiff(tags, px);
  const uint32_t strips_at = [&] {  // the offsets array: the value field of tag 273
    for (size_t e = 10; e + 12 <= two.size(); e += 12)
      if ((two[e] | two[e + 1] << 8) == 273) return uint32_t(two[e + 8] | two[e + 9] << 8);
    return 0u;
  }();
  ASSERT_GT(strips_at, 0u);
  const uint32_t pixels_at = uint32_t(two.size() - px.size());
  const uint32_t offsets[2] = {pixels_at, 0x10000};
  std::memcpy(&two[strips_at], offsets, sizeof offsets);  // little-endian host and file
  auto missing = Decode(two, true);
  ASSERT_TRUE(missing->drawn);
  EXPECT_EQ(missing->damage, "missing TIFF data");
  EXPECT_EQ(missing->bitmap.RowPointer(1)[3], 8);
  EXPECT_EQ(missing->bitmap.RowPointer(2)[3], 0);
}

// Two-row G4 pictures whose first row is a horizontal code of two zero-length runs (it paints
// nothing) and a V0 to the row's end. The second row's codes find b1 and b2 among those two
// changing elements at 0, as libtiff does; a decoder that looks at the first row's pixels sees
// none there and draws a different second row.
TEST(TiffReader, G4ZeroLengthRunsAsLibtiffReadsThem) {
  auto pack = [](const std::string& bits) {
    std::vector<uint8_t> out;
    int n = 0;
    for (char c : bits) {
      if (c != '0' && c != '1') continue;
      if (n % 8 == 0) out.push_back(0);
      if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
      ++n;
    }
    return out;
  };
  const std::string first = "001 00110101 0000110111 1";  // H, white 0, black 0, V0
  struct {
    const char* what;
    std::string second;
    std::string pixels;  // the second row: '#' black
  } cases[] = {
      {"V0 after them", "1 1", "################"},
      {"a pass after them", "0001 001 0111 10 1", "..###..........."},  // P, H white 2 black 3, V0
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const std::vector<uint8_t> data = pack(first + " " + c.second);
    auto tags = Basic(16, 2, 1, 1, 0, uint32_t(data.size()));
    tags[3].values = {4};
    const std::vector<uint8_t> file = MakeTiff(tags, data);
    const fs::path path = dir / "g4.tif";
    test::WriteFileBytes(path, file);
    const Rgba ref = LibtiffDecode(path, dir / "g4ref.tif");
    ASSERT_EQ(ref.w, 16) << c.what;
    TQvImageIO io;
    io.LoadTiffFile(path);
    ASSERT_FALSE(io.Aborting) << c.what;
    const Rgba ours = Loaded(io);
    EXPECT_EQ(ours.px, ref.px) << c.what;
    for (int32_t x = 0; x < 16; ++x) {
      EXPECT_EQ(ours.at(x, 0)[0], 255) << c.what << " first row, x " << x;
      EXPECT_EQ(ours.at(x, 1)[0], c.pixels[size_t(x)] == '#' ? 0 : 255) << c.what << " second row, x " << x;
    }
  }
}

TEST(TiffReader, AlphaMaskFromTheFourthSample) {
  auto tags = Basic(2, 1, 8, 4, 2, 8);
  tags.push_back({338, 3, {2}});
  const std::vector<uint8_t> px = {1, 2, 3, 40, 5, 6, 7, 255};
  auto d = Decode(MakeTiff(tags, px));
  ASSERT_TRUE(d->mask);
  EXPECT_EQ(d->mask->GetPixel(0, 0), 40);
  EXPECT_EQ(d->mask->GetPixel(1, 0), 255);
  EXPECT_FALSE(d->mask->Full);
  auto ignored = Decode(MakeTiff(tags, px), false, 0, false, true);
  EXPECT_FALSE(ignored->mask);

  // Turned clockwise, the mask turns with the image: the first pixel ends at the top.
  tags.push_back({274, 3, {6}});
  auto turned = Decode(MakeTiff(tags, px), false, 0, false, false, true);
  ASSERT_TRUE(turned->mask);
  EXPECT_EQ(turned->bitmap.Width(), 1);
  EXPECT_EQ(turned->mask->Width(), 1);
  EXPECT_EQ(turned->mask->Height(), 2);
  EXPECT_EQ(turned->mask->GetPixel(0, 0), 40);
  EXPECT_EQ(turned->bitmap.GetPixelRgb(0, 0).r, 1);
  EXPECT_EQ(turned->mask->GetPixel(0, 1), 255);
}

TEST(TiffReader, MalformedHeadersEndCleanly) {
  const std::vector<uint8_t> px(12, 9);
  struct {
    const char* what;
    std::vector<uint8_t> file;
    bool aborting;
  } cases[] = {
      {"bad byte order", {'X', 'X', 42, 0, 8, 0, 0, 0}, true},
      {"no first IFD", {'I', 'I', 42, 0, 0, 0, 0, 0}, false},
      {"empty", {}, true},
      {"differing BitsPerSample", MakeTiff({{256, 4, {2}}, {257, 4, {2}}, {258, 3, {8, 8, 16}}, {277, 3, {3}}}, px), true},
      {"width of 2^31", MakeTiff(Basic(0x80000000u, 1, 8, 1, 1, 12), px), true},
      {"zero height", MakeTiff(Basic(2, 0, 8, 1, 1, 12), px), true},
      // a 100-byte file that claims 60000 × 60000 pixels must not allocate them
      {"huge claim, raw", MakeTiff(Basic(60000, 60000, 8, 3, 2, 0), px), true},
      {"huge claim, LZW", [&] { auto t = Basic(60000, 60000, 8, 3, 2, 0); t[3].values = {5}; return MakeTiff(t, px); }(), true},
      {"huge claim, G4", [&] { auto t = Basic(60000, 60000, 1, 1, 0, 0); t[3].values = {4}; return MakeTiff(t, px); }(), true},
      // no samples per pixel still means at least a bit per pixel of data for the buffer to fill
      {"large claim, no samples", MakeTiff(Basic(4000, 4000, 1, 0, 3, 0), px), true},
      {"huge tile", [&] { auto t = Basic(4, 4, 8, 1, 1, 12); t.push_back({322, 4, {0x7FFFFFF0}}); t.push_back({323, 4, {16}}); return MakeTiff(t, px); }(), true},
  };
  for (const auto& c : cases) {
    auto d = Decode(c.file);
    EXPECT_EQ(d->aborting, c.aborting) << c.what;
    EXPECT_FALSE(d->drawn) << c.what;
    EXPECT_FALSE(d->bitmap.HasPixels()) << c.what;
  }
}

TEST(TiffReader, IfdCyclesEndTheWalk) {
  // Three IFDs: 0 → 1 → 2 → back to 1. The walk counts three and stops.
  auto one = MakeTiff(Basic(2, 1, 8, 1, 1, 2), {1, 2});
  const uint32_t first_ifd_size = 2 + 12 * 8 + 4;
  std::vector<uint8_t> file = one;
  const uint32_t second = uint32_t(file.size()), third = second + first_ifd_size;
  std::vector<uint8_t> ifd(one.begin() + 8, one.begin() + 8 + first_ifd_size);
  auto set_next = [](std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
  };
  file.insert(file.end(), ifd.begin(), ifd.end());
  file.insert(file.end(), ifd.begin(), ifd.end());
  set_next(file, 8 + first_ifd_size - 4, second);
  set_next(file, second + first_ifd_size - 4, third);
  set_next(file, third + first_ifd_size - 4, second);
  auto d = Decode(file, false, 2);
  EXPECT_EQ(d->count, 3);
  EXPECT_TRUE(d->drawn);
  auto past = Decode(file, false, 3);
  EXPECT_EQ(past->count, 3);
  EXPECT_FALSE(past->aborting);
  EXPECT_FALSE(past->drawn);
  // Counting only (no parameter set), as the writer does.
  sys::MemoryStream s(file);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  std::unique_ptr<TQvMask> mask;
  int32_t count = 0;
  DecodeTiffStream(nullptr, s, count, nullptr, progress, mask, {});
  EXPECT_EQ(count, 3);
}

// An EXIF-style thumbnail: compression 6 with the JPEG file embedded and no image size.
TEST(TiffReader, OldStyleJpegWithoutSize) {
  test::TempDir dir;
  ASSERT_EQ(RunCommand("convert -size 8x6 -seed 1 plasma: -depth 8 " + Q(dir / "t.jpg")), 0);
  const std::vector<uint8_t> jpeg = ReadFileBytes(dir / "t.jpg");
  const uint32_t offset = 8 + 2 + 12 * 3 + 4;  // right after the three-entry IFD
  const std::vector<uint8_t> file =
      MakeTiff({{259, 3, {6}}, {513, 4, {offset}}, {514, 4, {uint32_t(jpeg.size())}}}, jpeg);
  for (bool accept : {false, true}) {
    Decoded d;
    sys::MemoryStream s(file);
    TProgressRec progress;
    progress.Aborting = &d.aborting;
    const bool drawn = DecodeTiffStream(&d.bitmap, s, d.count, d.params.get(), progress, d.mask,
                                        {.ignoreAlpha = true, .acceptZeroSize = accept});
    EXPECT_EQ(d.aborting, !accept);
    EXPECT_EQ(drawn, accept);
    if (accept) {
      EXPECT_EQ(d.bitmap.Width(), 8);
      EXPECT_EQ(d.bitmap.Height(), 6);
      EXPECT_EQ(d.params->Width, 0);  // the image's own parameters, not the embedded file's
    }
  }
}

TEST(TiffReader, ParamsOnlyLeavesTheBitmap) {
  Decoded d;
  d.bitmap.AllocateBuffer(3, 3, PixelFormat::Gray8);
  d.bitmap.RowPointer(0)[0] = 77;
  sys::MemoryStream s(MakeTiff(Basic(2, 2, 8, 1, 1, 4), {1, 2, 3, 4}));
  TProgressRec progress;
  progress.Aborting = &d.aborting;
  DecodeTiffStream(&d.bitmap, s, d.count, d.params.get(), progress, d.mask, {.paramsOnly = true, .ignoreAlpha = true});
  EXPECT_EQ(d.params->Width, 2);
  EXPECT_EQ(d.bitmap.Width(), 3);
  EXPECT_EQ(d.bitmap.RowPointer(0)[0], 77);
}

// Every single-byte change and every truncation of small valid files: no crash, no hang, and
// nothing allocated beyond what the data could fill (the sanitizers watch the rest).
TEST_F(TiffMatrix, DamagedFilesNeverCrash) {
  for (const char* opts : {"-c lzw:2 -r 8", "-c g4 -t -w 16 -l 16", "-c jpeg", "-p separate -c packbits"}) {
    const std::string src = std::string(opts).find("g4") != std::string::npos ? "mono" : "rgb";
    const fs::path file = *dir_ / "damage.tif";
    fs::remove(file);
    ASSERT_EQ(RunCommand("tiffcp " + std::string(opts) + " " + Q(Src(src)) + " " + Q(file)), 0);
    const std::vector<uint8_t> good = ReadFileBytes(file);
    // Headers and tables sit at both ends of the file; the middle is pixel data.
    for (size_t i = 0; i < good.size(); i += (i < 300 || i + 400 > good.size()) ? 1 : 13) {
      std::vector<uint8_t> bad = good;
      bad[i] ^= 0xA5;
      Decode(bad);
      Decode(std::vector<uint8_t>(good.begin(), good.begin() + long(i)));
    }
  }
}

}  // namespace
}  // namespace qv
