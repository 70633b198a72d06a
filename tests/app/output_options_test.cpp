// The output choices beyond the conversion settings, each checked on real files against the oracle
// tools: sizes (one-number box, no enlarging), upright photos, YCbCr coding, file dates, metadata
// kept or stripped, a target file size, and the other output formats.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/cli/options.h"
#include "app/core/batch_driver.h"
#include "app/core/convert_photo.h"
#include "app/core/paths.h"
#include "app/core/run_journal.h"
#include "app/core/settings.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string Q(const fs::path& p) { return test::Quoted(p); }

bool Ok(const std::string& command) { return test::RunCommand(command + " > /dev/null 2>&1") == 0; }

// exiftool's listing as "Group:Tag" → value (-G family 0, -n numbers, -a duplicates kept: the
// first wins), or as "Tag" → value without groups.
std::map<std::string, std::string> Tags(const fs::path& file, const std::string& options = "-G") {
  const fs::path listing = file.string() + ".tags";
  EXPECT_EQ(test::RunCommand("exiftool -s -n -a " + options + " " + Q(file) + " > " + Q(listing) + " 2> /dev/null"), 0);
  std::map<std::string, std::string> tags;
  std::istringstream in(test::ReadFileText(listing));
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.front() == '[') {  // "[Group]   Tag"
      const size_t close = name.find(']');
      std::string tag = name.substr(close + 1);
      tag.erase(0, tag.find_first_not_of(' '));
      name = name.substr(1, close - 1) + ":" + tag;
    }
    tags.emplace(name, line.substr(colon + 2));
  }
  return tags;
}

// Mean absolute difference per channel (0…255) of two pictures of one size, through ImageMagick.
double MeanDifference(const fs::path& a, const fs::path& b) {
  const fs::path out = a.string() + ".mae";
  test::RunCommand("compare -metric MAE " + Q(a) + " " + Q(b) + " null: 2> " + Q(out));
  const std::string text = test::ReadFileText(out);
  const size_t open = text.find('(');
  return open == std::string::npos ? 1e9 : std::atof(text.c_str() + open + 1) * 255.0;
}

std::pair<int, int> PictureSize(const fs::path& file) {
  const fs::path out = file.string() + ".size";
  EXPECT_EQ(test::RunCommand("identify -format '%w %h' " + Q(file) + " > " + Q(out)), 0);
  std::istringstream in(test::ReadFileText(out));
  int w = 0, h = 0;
  in >> w >> h;
  return {w, h};
}

TConvertResult Convert(const fs::path& from, const fs::path& to, const TConversionSettings& s,
                       const TOutputOptions& out = {}, int32_t quality = 0, bool fast = false) {
  TQvImageView view;
  view.SetAutoUndo(false);
  view.IOParams().SetDefaults();
  if (quality > 0) view.IOParams().JpegQuality = quality;
  TConvertOptions options;
  options.output = out;
  options.FastJpegDecode = fast;
  return ConvertPhoto(view, s, from.string(), to.string(), options);
}

TConversionSettings Box(const std::string& w, const std::string& h) {
  TConversionSettings s;
  s.SizeIndex = 4;
  s.CustomWidthText = w;
  s.CustomHeightText = h;
  return s;
}

TEST(OneNumberBox, IsTheLongEdgeAndOtherTextsKeepTheFallbacks) {
  struct Case {
    std::string w, h;
    int32_t w0, h0;
    int32_t wantW, wantH;
  } cases[] = {
      {"1600", "", 4000, 3000, 1600, -1},  // landscape: the width is the long edge
      {"1600", "", 3000, 4000, -1, 1600},  // portrait: the height
      {"", "1600", 3000, 4000, -1, 1600},  // either box may hold the number
      {"1600", "", 2000, 2000, -1, 1600},  // square: equal aspects take the height branch
      {"", "", 4000, 3000, -1, 240},       // both empty: 320 × 240 as before
      {"0", "", 4000, 3000, 0, -1},           // not a positive number: W × H as before (0 × 240)
      {"-5", "", 4000, 3000, -5, -1},
      {"abc", "", 4000, 3000, -1, 240},       // 320 × 240
      {"1000", "abc", 4000, 500, 1000, -1},   // both boxes hold text: W × H with the fallback 240
  };
  for (const auto& c : cases) {
    const auto r = SizeRequestFor(Box(c.w, c.h), c.w0, c.h0);
    ASSERT_TRUE(r);
    EXPECT_EQ(std::pair(r->width, r->height), std::pair(c.wantW, c.wantH))
        << "\"" << c.w << "\" \"" << c.h << "\" for " << c.w0 << "x" << c.h0;
  }
  // The batch tool's -s N is that box; anything but digits is refused.
  for (const std::string bad : {"0", "-5", "16a", "10000", "+8"}) {
    TConversionSettings s;
    EXPECT_FALSE(cli::ApplySizeRule(bad, s)) << bad;
  }
  TConversionSettings s;
  ASSERT_TRUE(cli::ApplySizeRule("1600", s));
  EXPECT_EQ(std::tuple(s.SizeIndex, s.CustomWidthText, s.CustomHeightText), std::tuple(4, std::string("1600"), std::string()));
}

TEST(TargetPaths, FollowTheFormat) {
  EXPECT_EQ(TargetPathFor("/s/a/b.JPG", "/s/", "/t/", ExtensionFor(TOutputFormat::WebP)), "/t/a/b.webp");
  EXPECT_EQ(TargetPathFor("/s/b.tif", "/s/", "/t/", ExtensionFor(TOutputFormat::Png)), "/t/b.png");
  EXPECT_EQ(TargetPathFor("/s/b.tif", "/s/", "/t/"), "/t/b.jpg");
  EXPECT_EQ(SinglePhotoTarget("/p/x.bmp", ExtensionFor(TOutputFormat::WebP)), "/p/Resized x.webp");
}

class OutputOptions : public ::testing::Test {
 protected:
  fs::path Make(const std::string& name, const std::string& imageMagickArgs) {
    const fs::path file = dir / name;
    EXPECT_TRUE(Ok("convert " + imageMagickArgs + " " + Q(file)));
    return file;
  }
  // Four coloured quarters, so that every turn and mirror gives another picture.
  fs::path Quarters(const std::string& name, int w, int h) {
    const std::string W = std::to_string(w), H = std::to_string(h);
    return Make(name, "-size " + W + "x" + H + " xc:white -fill red -draw 'rectangle 0,0 " + std::to_string(w / 2 - 1) +
                          "," + std::to_string(h / 2 - 1) + "' -fill blue -draw 'rectangle " + std::to_string(w / 2) +
                          ",0 " + W + "," + std::to_string(h / 2 - 1) + "' -fill lime -draw 'rectangle 0," +
                          std::to_string(h / 2) + " " + std::to_string(w / 4) + "," + H + "' -quality 100");
  }
  test::TempDir dir;
};

TEST_F(OutputOptions, NoEnlargeKeepsSmallPhotosAndOneNumberFitsTheLongEdge) {
  const fs::path small = Make("small.jpg", "-size 400x300 gradient:red-blue");
  const fs::path wide = Make("wide.jpg", "-size 4000x3000 xc:gray");
  const fs::path tall = Make("tall.jpg", "-size 3000x4000 xc:gray");
  TConversionSettings box800;
  box800.SizeIndex = 8;  // 800 × 600
  TConversionSettings half;
  half.SizeIndex = 1;
  TOutputOptions keepSmall;
  keepSmall.noEnlarge = true;
  struct Case {
    const char* what;
    fs::path from;
    TConversionSettings s;
    TOutputOptions out;
    bool fast;
    int32_t w, h;
  } cases[] = {
      {"box enlarges", small, box800, {}, false, 800, 600},
      {"box, no enlarging", small, box800, keepSmall, false, 400, 300},
      {"box, no enlarging, fast decode", small, box800, keepSmall, true, 400, 300},
      {"one-number box larger than the photo", small, Box("2000", ""), keepSmall, false, 400, 300},
      {"reductions still happen", small, half, keepSmall, false, 200, 150},
      {"-s 1600 landscape", wide, Box("1600", ""), keepSmall, false, 1600, 1200},
      {"-s 1600 portrait", tall, Box("1600", ""), {}, true, 1200, 1600},
  };
  for (const auto& c : cases) {
    const fs::path to = dir / "out.jpg";
    const TConvertResult r = Convert(c.from, to, c.s, c.out, 0, c.fast);
    ASSERT_TRUE(r.converted) << c.what;
    EXPECT_EQ(std::pair(r.outWidth, r.outHeight), std::pair(c.w, c.h)) << c.what;
    EXPECT_EQ(PictureSize(to), std::pair(int(c.w), int(c.h))) << c.what;
  }
}

// Phone photos stored on their side (EXIF) and a TIFF with its own orientation come out as
// ImageMagick's -auto-orient shows them, fitted as seen, and say orientation 1.
TEST_F(OutputOptions, AutoOrientTurnsUprightBeforeTheSizeRule) {
  const fs::path plain = Quarters("plain.jpg", 400, 300);
  struct Case {
    int orientation;
    bool tiff;
    int w, h;  // in the 1024 × 768 box
  } cases[] = {{6, false, 576, 768}, {8, false, 576, 768}, {3, false, 1024, 768},
               {2, false, 1024, 768}, {5, false, 576, 768}, {6, true, 576, 768}};
  TConversionSettings box;
  box.SizeIndex = 7;  // 1024 × 768
  box.QualityIndex = 0;
  TOutputOptions upright;
  upright.autoOrient = true;
  for (const auto& c : cases) {
    const std::string tag = std::to_string(c.orientation) + (c.tiff ? " tiff" : " jpeg");
    fs::path source = dir / ("o" + std::to_string(c.orientation) + (c.tiff ? ".tif" : ".jpg"));
    if (c.tiff)
      ASSERT_TRUE(Ok("convert " + Q(plain) + " -compress none -orient " +
                      std::string(c.orientation == 6 ? "RightTop" : "TopLeft") + " " + Q(source)));
    else
      ASSERT_TRUE(Ok("cp " + Q(plain) + " " + Q(source) + " && exiftool -q -overwrite_original -Orientation#=" +
                      std::to_string(c.orientation) + " " + Q(source)));
    const fs::path reference = dir / "reference.png", to = dir / "upright.jpg";
    ASSERT_TRUE(Ok("convert " + Q(source) + " -auto-orient -resize " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                    "! " + Q(reference)));
    const TConvertResult r = Convert(source, to, box, upright);
    ASSERT_TRUE(r.converted) << tag;
    EXPECT_EQ(std::pair(r.outWidth, r.outHeight), std::pair(c.w, c.h)) << tag;
    EXPECT_LT(MeanDifference(to, reference), 6.0) << tag;
    const auto tags = Tags(to, "");
    EXPECT_TRUE(!tags.count("Orientation") || tags.at("Orientation") == "1") << tag << ": " << tags.at("Orientation");
    // Without the option the stored pixels are fitted as they are: another picture.
    const TConvertResult stored = Convert(source, dir / "stored.jpg", box);
    EXPECT_EQ(stored.outWidth, 1024) << tag;
  }
}

TEST_F(OutputOptions, YCbCrIsSubsampledWithJfifAndGrayIsUnchanged) {
  const fs::path photo = Make("photo.jpg", "-size 800x600 -seed 4 plasma: -density 240 -units PixelsPerInch");
  TConversionSettings s;  // 50 %, quality 75
  TOutputOptions ycc;
  ycc.ycbcr = true;
  const fs::path rgb = dir / "rgb.jpg", small = dir / "ycc.jpg";
  ASSERT_TRUE(Convert(photo, rgb, s).converted);
  ASSERT_TRUE(Convert(photo, small, s, ycc).converted);
  auto tags = Tags(small);
  EXPECT_EQ(tags["File:YCbCrSubSampling"], "2 2");
  EXPECT_EQ(tags["File:ColorComponents"], "3");
  EXPECT_TRUE(tags.count("JFIF:JFIFVersion"));
  EXPECT_EQ(tags["JFIF:XResolution"], "240");
  EXPECT_FALSE(tags.count("APP14:ColorTransform"));
  EXPECT_LT(MeanDifference(small, rgb), 6.0) << "the same picture";
  EXPECT_LT(fs::file_size(small) * 2, fs::file_size(rgb));
  tags = Tags(rgb);
  EXPECT_TRUE(tags.count("APP14:ColorTransform")) << "the default stays RGB-coded";

  s.GrayLevel = true;
  ASSERT_TRUE(Convert(photo, rgb, s).converted);
  ASSERT_TRUE(Convert(photo, small, s, ycc).converted);
  EXPECT_EQ(test::ReadFileBytes(rgb), test::ReadFileBytes(small)) << "gray-level output ignores --ycbcr";
}

TEST_F(OutputOptions, KeepDatesGivesTheSourceTimes) {
  const fs::path photo = Make("dated.jpg", "-size 40x30 xc:red");
  ASSERT_TRUE(Ok("touch -m -d '2011-03-04 05:06:07' " + Q(photo) + " && touch -a -d '2012-01-02 03:04:05' " + Q(photo)));
  struct stat before {};
  ASSERT_EQ(::stat(photo.c_str(), &before), 0);
  TOutputOptions out;
  out.keepDates = true;
  const fs::path to = dir / "out.jpg";
  ASSERT_TRUE(Convert(photo, to, TConversionSettings{}, out).converted);
  struct stat after {};
  ASSERT_EQ(::stat(to.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  // In place: the times the photo had before it was replaced.
  ASSERT_TRUE(Convert(photo, photo, TConversionSettings{}, out).converted);
  ASSERT_EQ(::stat(photo.c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

void Put32Be(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The smallest RGB display profile exiftool reads without complaint: a header and a white point.
std::vector<uint8_t> RgbProfile() {
  std::vector<uint8_t> p(164, 0);
  Put32Be(p, 0, 164);
  Put32Be(p, 8, 0x02100000);
  const std::string fields = "mntrRGB XYZ ";
  std::copy(fields.begin(), fields.end(), p.begin() + 12);
  const std::string magic = "acsp", wtpt = "wtpt", xyz = "XYZ ";
  std::copy(magic.begin(), magic.end(), p.begin() + 36);
  for (size_t at : {size_t{68}, size_t{152}}) {
    Put32Be(p, at, 0xF6D6);
    Put32Be(p, at + 4, 0x10000);
    Put32Be(p, at + 8, 0xD32D);
  }
  Put32Be(p, 128, 1);
  std::copy(wtpt.begin(), wtpt.end(), p.begin() + 132);
  Put32Be(p, 136, 144);
  Put32Be(p, 140, 20);
  std::copy(xyz.begin(), xyz.end(), p.begin() + 144);
  return p;
}

class Metadata : public OutputOptions {
 protected:
  // A camera-like JPEG with GPS, lens, artist, a size tag, a thumbnail, IPTC, XMP (with its own
  // orientation), a comment and an ICC profile, stored on its side (Orientation 6).
  fs::path CameraPhoto() {
    const fs::path photo = Quarters("camera.jpg", 640, 480);
    const fs::path thumb = Make("thumb.jpg", "-size 160x120 xc:blue");
    const fs::path icc = dir / "rgb.icc";
    test::WriteFileBytes(icc, RgbProfile());
    EXPECT_TRUE(Ok("exiftool -q -overwrite_original -Make=Phone -Model=P1 -Artist='A. Person' -LensModel='Wide 4mm' "
                    "-GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=11.25 -GPSLongitudeRef=E "
                    "-ExifImageWidth=640 -ExifImageHeight=480 -Orientation#=6 -ComponentsConfiguration#='1 2 3 0' "
                    "'-ThumbnailImage<=" + thumb.string() + "' -IPTC:Keywords=holiday -XMP-dc:Subject=beach "
                    "-XMP-tiff:Orientation#=6 -Comment='a comment' '-ICC_Profile<=" + icc.string() + "' " + Q(photo)));
    return photo;
  }
};

TEST_F(Metadata, KeepCarriesTheCameraDataWithTheOutputsSize) {
  const fs::path photo = CameraPhoto();
  TConversionSettings s;  // 50 %
  TOutputOptions keep;
  keep.metadata = TMetadataMode::Keep;
  const fs::path to = dir / "keep.jpg";
  ASSERT_TRUE(Convert(photo, to, s, keep).converted);
  auto tags = Tags(to, "");
  EXPECT_EQ(tags["Artist"], "A. Person");
  EXPECT_EQ(tags["LensModel"], "Wide 4mm");
  EXPECT_EQ(tags["GPSLatitude"], "48.5");
  EXPECT_EQ(tags["GPSLongitude"], "11.25");
  EXPECT_EQ(tags["ExifImageWidth"], "320");
  EXPECT_EQ(tags["ExifImageHeight"], "240");
  EXPECT_EQ(tags["Orientation"], "6") << "not turned: the stored orientation still holds";
  EXPECT_EQ(tags["ComponentsConfiguration"], "4 5 6 0") << "the output is RGB-coded";
  EXPECT_FALSE(tags.count("ThumbnailImage")) << "a thumbnail of the old picture is dropped";
  EXPECT_EQ(tags["Keywords"], "holiday");
  EXPECT_EQ(tags["Subject"], "beach");

  // Turned upright: every orientation says 1, the size tags say the turned size.
  keep.autoOrient = true;
  keep.ycbcr = true;
  ASSERT_TRUE(Convert(photo, to, s, keep).converted);
  tags = Tags(to, "-G");
  EXPECT_EQ(tags["EXIF:Orientation"], "1");
  EXPECT_EQ(tags["XMP:Orientation"], "1");
  EXPECT_EQ(tags["EXIF:ExifImageWidth"], "240");
  EXPECT_EQ(tags["EXIF:ExifImageHeight"], "320");
  EXPECT_EQ(tags["EXIF:ComponentsConfiguration"], "1 2 3 0");
  EXPECT_EQ(tags["EXIF:GPSLatitude"], "48.5");

  // The default rebuild turned upright also says 1 everywhere (its XMP packet is carried over).
  TOutputOptions rebuild;
  rebuild.autoOrient = true;
  ASSERT_TRUE(Convert(photo, to, s, rebuild).converted);
  tags = Tags(to, "-G");
  EXPECT_EQ(tags["EXIF:Orientation"], "1");
  EXPECT_EQ(tags["XMP:Orientation"], "1");
  EXPECT_FALSE(tags.count("EXIF:GPSLatitude")) << "rebuild writes its own tag set";
}

TEST_F(Metadata, StripLeavesOnlyTheFileAndTheProfile) {
  const fs::path withIcc = CameraPhoto();
  ASSERT_EQ(Tags(withIcc)["ICC_Profile:ColorSpaceData"], "RGB");
  TOutputOptions strip;
  strip.metadata = TMetadataMode::Strip;
  strip.ycbcr = true;
  const fs::path to = dir / "strip.jpg";
  ASSERT_TRUE(Convert(withIcc, to, TConversionSettings{}, strip).converted);
  const std::set<std::string> allowed = {"ExifTool", "File", "JFIF", "ICC_Profile", "Composite"};
  for (const auto& [name, value] : Tags(to)) {
    const std::string group = name.substr(0, name.find(':'));
    EXPECT_TRUE(allowed.count(group)) << name << " = " << value;
    EXPECT_NE(name, "File:Comment");
  }
  EXPECT_EQ(Tags(to)["ICC_Profile:ColorSpaceData"], "RGB") << "the profile stays";
  // The default coding: the Adobe marker that says how the colour is coded is no metadata.
  strip.ycbcr = false;
  ASSERT_TRUE(Convert(withIcc, to, TConversionSettings{}, strip).converted);
  for (const auto& [name, value] : Tags(to)) {
    const std::string group = name.substr(0, name.find(':'));
    EXPECT_TRUE(allowed.count(group) || group == "APP14") << name << " = " << value;
  }
}

// A TIFF has no EXIF block of its own: keep writes what rebuild writes.
TEST_F(Metadata, KeepOfATiffIsRebuild) {
  const fs::path tiff = Make("master.tif", "-size 64x48 gradient:red-blue -compress none");
  ASSERT_TRUE(Ok("exiftool -q -overwrite_original -Artist=Someone -Make=Scanner " + Q(tiff)));
  TOutputOptions keep;
  keep.metadata = TMetadataMode::Keep;
  ASSERT_TRUE(Convert(tiff, dir / "rebuild.jpg", TConversionSettings{}).converted);
  ASSERT_TRUE(Convert(tiff, dir / "keep.jpg", TConversionSettings{}, keep).converted);
  EXPECT_EQ(test::ReadFileBytes(dir / "rebuild.jpg"), test::ReadFileBytes(dir / "keep.jpg"));
  EXPECT_EQ(Tags(dir / "keep.jpg", "")["Make"], "Scanner");
}

// One 12 MP photo for the size comparisons (made once: ImageMagick takes a while for it).
class BigPhoto : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempDir;
    photo_ = *folder_ / "big.jpg";
    ok_ = Ok("convert -size 4000x3000 -seed 7 plasma: -blur 0x1 -quality 92 " + Q(photo_));
  }
  static void TearDownTestSuite() { delete folder_; }
  void SetUp() override { ASSERT_TRUE(ok_) << "could not make the photo"; }
  static inline test::TempDir* folder_ = nullptr;
  static inline fs::path photo_;
  static inline bool ok_ = false;
};

// --ycbcr against libvips at the same scale, quality and (progressive) coding: within 10 %.
TEST_F(BigPhoto, YCbCrSizeIsThatOfLibvips) {
  if (!Ok("command -v vips")) GTEST_SKIP() << "vips (libvips-tools) is not installed";
  const fs::path ours = *folder_ / "ours.jpg", theirs = *folder_ / "vips.jpg";
  TOutputOptions ycc;
  ycc.ycbcr = true;
  ASSERT_TRUE(Convert(photo_, ours, TConversionSettings{}, ycc).converted);
  ASSERT_TRUE(Ok("vips resize " + Q(photo_) + " '" + theirs.string() + "[Q=75,interlace]' 0.5"));
  const double ratio = double(fs::file_size(ours)) / double(fs::file_size(theirs));
  EXPECT_NEAR(ratio, 1.0, 0.10) << fs::file_size(ours) << " against " << fs::file_size(theirs);
}

TEST_F(BigPhoto, TargetSizeTakesTheHighestQualityThatFits) {
  constexpr uint64_t kLimit = 150000;
  TOutputOptions out;
  out.targetSize = kLimit;
  out.ycbcr = true;
  const fs::path fitted = *folder_ / "fitted.jpg";
  const TConvertResult r = Convert(photo_, fitted, TConversionSettings{}, out);
  ASSERT_TRUE(r.converted);
  EXPECT_FALSE(r.overTargetSize);
  ASSERT_GT(r.quality, 10);
  ASSERT_LT(r.quality, 100);
  EXPECT_LE(fs::file_size(fitted), kLimit);
  // The same photo at the next quality up, written the ordinary way, does not fit; at the chosen
  // one it is the same file.
  TConversionSettings fixed;
  fixed.QualityIndex = -1;
  TOutputOptions plain;
  plain.ycbcr = true;
  const fs::path above = *folder_ / "above.jpg", same = *folder_ / "same.jpg";
  ASSERT_TRUE(Convert(photo_, above, fixed, plain, r.quality + 1).converted);
  EXPECT_GT(fs::file_size(above), kLimit) << "quality " << r.quality + 1;
  ASSERT_TRUE(Convert(photo_, same, fixed, plain, r.quality).converted);
  EXPECT_EQ(test::ReadFileBytes(same), test::ReadFileBytes(fitted));
}

TEST_F(OutputOptions, TargetSizeTooSmallIsWrittenAtTheLowestQualityAndNamed) {
  const fs::path photo = Make("noisy.jpg", "-size 300x200 xc: +noise Random");
  TOutputOptions out;
  out.targetSize = 1000;
  TConversionSettings full;
  full.SizeIndex = 0;
  const TConvertResult r = Convert(photo, dir / "over.jpg", full, out);
  ASSERT_TRUE(r.converted);
  EXPECT_TRUE(r.overTargetSize);
  EXPECT_EQ(r.quality, 10);
  EXPECT_GT(fs::file_size(dir / "over.jpg"), 1000u);
  // Large enough for quality 100: no search below it.
  out.targetSize = 100'000'000;
  const TConvertResult top = Convert(photo, dir / "top.jpg", full, out);
  EXPECT_EQ(top.quality, 100);
  EXPECT_FALSE(top.overTargetSize);
}

// Whether this build's writer of `format` writes a file (a one-pixel picture).
// WebP and PNG go through the format table's writers, with the metadata mode applied to them too.
TEST_F(OutputOptions, OtherFormatsThroughTheirWriters) {
  const fs::path photo = Make("photo.jpg", "-size 200x150 -seed 3 plasma:");
  ASSERT_TRUE(Ok("exiftool -q -q -overwrite_original -EXIF:Artist=Someone " + Q(photo)));
  for (TOutputFormat format : {TOutputFormat::WebP, TOutputFormat::Png}) {
    const std::string name = FormatName(format);
    TOutputOptions out;
    out.format = format;
    out.metadata = TMetadataMode::Keep;
    const fs::path to = dir / (std::string("out") + ExtensionFor(format));
    const TConvertResult r = Convert(photo, to, TConversionSettings{}, out);
    ASSERT_TRUE(r.converted) << name;
    EXPECT_EQ(PictureSize(to), std::pair(100, 75)) << name;
    const fs::path back = dir / "back.png";
    ASSERT_TRUE(Ok("convert " + Q(to) + " " + Q(back)) ||
                (format == TOutputFormat::WebP && Ok("dwebp " + Q(to) + " -o " + Q(back))))
        << name;
    EXPECT_TRUE(Ok("exiftool -s3 -Artist " + Q(to) + " | grep -qx Someone")) << name << ": the kept EXIF";
    out.metadata = TMetadataMode::Strip;
    ASSERT_TRUE(Convert(photo, to, TConversionSettings{}, out).converted) << name;
    EXPECT_FALSE(Ok("exiftool -s3 -Artist " + Q(to) + " | grep -q .")) << name << ": stripped";
    if (format == TOutputFormat::WebP) {
      out.targetSize = 3000;
      const TConvertResult sized = Convert(photo, to, TConversionSettings{}, out);
      EXPECT_LE(fs::file_size(to), 3000u);
      EXPECT_GE(sized.quality, 10);
    }
  }
}

// A journal of an interrupted in-place run is refused by a run with other output choices: its
// finished photos were written otherwise.
TEST_F(OutputOptions, JournalOfOtherOutputChoicesIsRefused) {
  for (int i = 0; i < 3; ++i) Make("p" + std::to_string(i) + ".jpg", "-size 64x48 -seed " + std::to_string(i + 1) + " plasma:");
  TBatchRequest request;
  request.target = dir.path().string();
  request.sources = {request.target};
  TCancelToken cancel;
  TBatchEvents events;
  events.finished = [&](const TPhotoOutcome&) { cancel.Cancel(); };
  ASSERT_EQ(RunBatchDriver(request, events, cancel).end, TBatchEnd::Cancelled);
  ASSERT_TRUE(fs::exists(dir / TRunJournal::kFileName));
  request.options.output.ycbcr = true;
  TCancelToken fresh;
  const TBatchSummary other = RunBatchDriver(request, {}, fresh);
  EXPECT_EQ(other.end, TBatchEnd::Refused);
  request.options.output.ycbcr = false;
  EXPECT_EQ(RunBatchDriver(request, {}, fresh).end, TBatchEnd::Completed) << "the same choices take it over";
}

}  // namespace
}  // namespace qv
