// The routes of a conversion: photos read as rows (into the writer, or into the output's picture)
// give the bytes of the whole-picture path for every setting, and each setting takes the route
// meant for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/convert_photo.h"
#include "app/core/settings.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Outcome pairs the reported result with the written file's bytes. The bytes stay empty when no
// file was written, so two runs that both fail still compare equal.
struct Outcome {
  TConvertResult result;
  std::vector<uint8_t> bytes;
};

// Runs one conversion on a freshly prepared view, with options.WholePicture picking the route. The
// target is removed first, so the bytes read afterwards can only come from this run and never from
// an earlier case that used the same file name.
Outcome Convert(const fs::path& from, const fs::path& to, const TConversionSettings& s, TConvertOptions options,
                bool whole) {
  TQvImageView view;
  // Both runs of a pair start from an identically prepared view, so any difference in their output
  // can only come from the route.
  view.SetAutoUndo(false);
  view.IOParams().SetDefaults();
  options.WholePicture = whole;
  fs::remove(to);
  Outcome o{ConvertPhoto(view, s, from.string(), to.string(), options), {}};
  if (fs::exists(to)) o.bytes = test::ReadFileBytes(to);
  return o;
}

// Index 4 is the entry that reads the custom width and height texts, as the size rules show. The
// box is given as text because that is how the settings carry it.
void Box(TConversionSettings& s, int w, int h) {
  s.SizeIndex = 4;
  s.CustomWidthText = std::to_string(w);
  s.CustomHeightText = std::to_string(h);
}

// Reads only the photo's detected parameters, not its pixels, and asks RouteFor which route a
// conversion would take. This lets tests check the choice without converting.
TPhotoRoute RouteOf(const fs::path& photo, const TConversionSettings& s, const TConvertOptions& options) {
  TQvImageView view;
  view.IO().ReadFileParamsDetected(photo);
  return RouteFor(view.IOParams(), s, options);
}

class PhotoRoutes : public ::testing::Test {
 protected:
  // The order of photos_ matters, because the route test indexes into it: 0 camera, 1 progressive,
  // 2 grey, 3 CMYK, 4 EXIF copy, 5 strip TIFF, 6 tiled TIFF, 7 BMP, 8 truncated JPEG.
  void SetUp() override {
    // Photo-like pixels (plasma shading with grain), coded as cameras and editors code them.
    const fs::path ppm = dir_ / "plasma.ppm";
    // The fixed seed makes the plasma and noise repeatable. Both dimensions are odd, so neither
    // halving nor 2×2 sample blocks divide them evenly.
    ASSERT_EQ(test::RunCommand("convert -seed 7 -size 611x409 plasma:tomato-steelblue -attenuate 0.3 "
                               "+noise Gaussian " + test::Quoted(ppm)), 0);
    auto cjpeg = [&](const std::string& name, const std::string& options) {
      const fs::path out = dir_ / name;
      EXPECT_EQ(test::RunCommand("cjpeg " + options + " -outfile " + test::Quoted(out) + " " + test::Quoted(ppm)), 0);
      photos_.push_back(out);
    };
    // With -sample 2x2, cjpeg stores chroma at half resolution in both directions.
    cjpeg("camera.jpg", "-quality 92 -sample 2x2");
    cjpeg("progressive.jpg", "-quality 85 -progressive");
    cjpeg("grey.jpg", "-grayscale -quality 90");
    const fs::path cmyk = dir_ / "cmyk.jpg";
    ASSERT_EQ(test::RunCommand("convert " + test::Quoted(ppm) + " -colorspace CMYK -quality 90 " + test::Quoted(cmyk)), 0);
    photos_.push_back(cmyk);
    // EXIF with an orientation of 6 (turned only with --auto-orient) and a resolution.
    const fs::path exif = dir_ / "exif.jpg";
    // This photo is a copy of camera.jpg, so it has the same pixels and differs only in its
    // metadata.
    fs::copy_file(photos_[0], exif);
    // With -n, exiftool takes the orientation as the raw number 6 rather than a text name.
    ASSERT_EQ(test::RunCommand("exiftool -q -overwrite_original -Orientation=6 -n -XResolution=300 -YResolution=300 "
                               "-Artist=Someone " + test::Quoted(exif)), 0);
    photos_.push_back(exif);
    // The other formats read as rows: an LZW TIFF in strips, a tiled one, a BMP stored bottom-up.
    struct Made {
      const char* name;
      const char* options;
      const char* prefix;  // ImageMagick's coder prefix of the target, when one is needed
    };
    for (const Made& m : {Made{"strips.tif", "-depth 8 -compress lzw", ""},
                          Made{"tiled.tif", "-depth 8 -compress lzw -define tiff:tile-geometry=64x64", ""},
                          Made{"bottom-up.bmp", "-type TrueColor", "BMP3:"}}) {
      const fs::path out = dir_ / m.name;
      // The prefix, when present, is put in front of the target path so that ImageMagick uses that
      // coder whatever the extension says.
      ASSERT_EQ(test::RunCommand("convert " + test::Quoted(ppm) + " " + m.options + " " +
                                 test::Quoted(std::string(m.prefix) + out.string())), 0);
      photos_.push_back(out);
    }
    // Cut short: drawn with a grey end and a damage note.
    const fs::path cut = dir_ / "cut.jpg";
    auto bytes = test::ReadFileBytes(photos_[0]);
    // Keeps two thirds of camera.jpg, cutting the scan data partway: for example, 90000 bytes
    // become 60000. Multiplying before dividing avoids rounding away precision first.
    bytes.resize(bytes.size() * 2 / 3);
    test::WriteFileBytes(cut, bytes);
    photos_.push_back(cut);
  }
  test::TempDir dir_;
  std::vector<fs::path> photos_;
};

// Each of the 14 settings is run on each of the 9 photos, 126 pairs in all. Each pair is converted
// once along the whole-picture path and once by rows, and the reported fields and the output bytes
// must match exactly.
TEST_F(PhotoRoutes, EveryRouteWritesTheBytesOfTheWholePicturePath) {
  struct Setting {
    const char* name;
    TConversionSettings s;
    TConvertOptions options;
  };
  std::vector<Setting> settings;
  // Each setting starts from default settings and options and then applies its own change. The
  // generic parameter accepts every capture-free lambda passed below.
  auto add = [&](const char* name, auto change) {
    Setting st{name, {}, {}};
    st.s.SizeIndex = 0;  // keep the size unless the case says otherwise
    change(st.s, st.options);
    settings.push_back(st);
  };
  add("size kept", [](TConversionSettings&, TConvertOptions&) {});
  add("50 %", [](TConversionSettings& s, TConvertOptions&) { s.SizeIndex = 1; });
  add("10 %", [](TConversionSettings& s, TConvertOptions&) { s.SizeIndex = 3; });
  add("fit 160×120", [](TConversionSettings& s, TConvertOptions&) { Box(s, 160, 120); });
  add("enlarged into 900×900", [](TConversionSettings& s, TConvertOptions&) { Box(s, 900, 900); });
  add("enlarged, never enlarging", [](TConversionSettings& s, TConvertOptions& o) {
    Box(s, 900, 900);
    o.output.noEnlarge = true;
  });
  add("fast decode, YCbCr", [](TConversionSettings& s, TConvertOptions& o) {
    Box(s, 150, 150);
    o.output.ycbcr = true;
    o.FastJpegDecode = true;
  });
  add("grey output, quality index", [](TConversionSettings& s, TConvertOptions&) {
    s.GrayLevel = true;
    s.QualityIndex = 1;
  });
  add("negative (rows into a picture)", [](TConversionSettings& s, TConvertOptions&) {
    s.Negative = true;
    Box(s, 200, 200);
  });
  add("target size", [](TConversionSettings& s, TConvertOptions& o) {
    Box(s, 300, 300);
    o.output.targetSize = 9000;
  });
  add("WebP output", [](TConversionSettings& s, TConvertOptions& o) {
    o.output.format = TOutputFormat::WebP;
    Box(s, 300, 300);
  });
  add("PNG output, metadata stripped", [](TConversionSettings&, TConvertOptions& o) {
    o.output.format = TOutputFormat::Png;
    o.output.metadata = TMetadataMode::Strip;
  });
  add("auto-orient (whole when turned)", [](TConversionSettings& s, TConvertOptions& o) {
    o.output.autoOrient = true;
    Box(s, 200, 200);
  });
  add("damaged original kept", [](TConversionSettings& s, TConvertOptions& o) {
    o.KeepDamagedOriginal = true;
    Box(s, 200, 200);
  });
  int streamed = 0;
  for (const Setting& st : settings) {
    for (const fs::path& photo : photos_) {
      SCOPED_TRACE(std::string(st.name) + ", " + photo.filename().string());
      // Giving the two runs different file names keeps one run's file from being mistaken for the
      // other's.
      const std::string ext = st.options.output.format == TOutputFormat::WebP ? ".webp"
                              : st.options.output.format == TOutputFormat::Png ? ".png" : ".jpg";
      const Outcome whole = Convert(photo, dir_ / ("whole" + ext), st.s, st.options, true);
      const Outcome rows = Convert(photo, dir_ / ("rows" + ext), st.s, st.options, false);
      EXPECT_EQ(rows.result.converted, whole.result.converted);
      EXPECT_EQ(rows.result.code, whole.result.code);
      EXPECT_EQ(rows.result.damage, whole.result.damage);
      EXPECT_EQ(rows.result.width, whole.result.width);
      EXPECT_EQ(rows.result.outWidth, whole.result.outWidth);
      EXPECT_EQ(rows.result.outHeight, whole.result.outHeight);
      EXPECT_EQ(rows.result.quality, whole.result.quality);
      EXPECT_EQ(rows.bytes, whole.bytes);
      // The options here still have WholePicture false, because Convert changed only its own copy.
      // The route asked for is therefore the one the rows run took.
      if (RouteOf(photo, st.s, st.options) != TPhotoRoute::Whole) ++streamed;
    }
  }
  // The bound is the number of settings, so streaming has to happen in more than 14 of the 126
  // pairs.
  EXPECT_GT(streamed, int(settings.size()));  // most cases did take rows
}

// The photo indices follow the order in which SetUp pushes the photos.
TEST_F(PhotoRoutes, EachSettingTakesItsRoute) {
  TConversionSettings plain;
  plain.SizeIndex = 1;
  TConvertOptions none;
  EXPECT_EQ(RouteOf(photos_[0], plain, none), TPhotoRoute::RowsToWriter);
  for (size_t other = 5; other <= 7; ++other)  // the TIFFs and the BMP
    EXPECT_EQ(RouteOf(photos_[other], plain, none), TPhotoRoute::RowsToWriter) << photos_[other];
  TConversionSettings blur = plain;
  blur.Blur = true;
  // Blur alone moves camera.jpg from rows into the writer to rows into a picture, and so does a
  // target size.
  EXPECT_EQ(RouteOf(photos_[0], blur, none), TPhotoRoute::RowsToPicture);
  TConvertOptions target;
  target.output.targetSize = 5000;
  EXPECT_EQ(RouteOf(photos_[0], plain, target), TPhotoRoute::RowsToPicture);
  TConvertOptions orient;
  orient.output.autoOrient = true;
  EXPECT_EQ(RouteOf(photos_[0], plain, orient), TPhotoRoute::RowsToWriter);  // orientation 1
  EXPECT_EQ(RouteOf(photos_[4], plain, orient), TPhotoRoute::Whole);         // orientation 6
  TConvertOptions whole;
  whole.WholePicture = true;
  // WholePicture forces the whole route even for camera.jpg, which would otherwise write rows
  // straight to the writer.
  EXPECT_EQ(RouteOf(photos_[0], plain, whole), TPhotoRoute::Whole);
}

}  // namespace
}  // namespace qv
