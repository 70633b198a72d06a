// PNG, WebP, HEIF and AVIF through the front end: decoded equal to the reference decoders, damaged
// files named, metadata carried, and the WebP and PNG writers read back by other tools.
#include <gtest/gtest.h>

#include <cmath>

#include "io/formats.h"
#include "io/image_io.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture object and so a fresh `io`, while `dir_` and the fixtures made
// once in it are shared by the whole suite.
class Codecs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    const std::string script = (test::SourceDir() / "tests/io/formats/make_fixtures.py").string();
    // The script must exit with status 0; it fills `dir_` with each fixture and, beside it, a
    // `<name>.rgb` reference dump that the first test compares against.
    ASSERT_EQ(test::RunCommand("/usr/bin/python3 " + test::Quoted(script) + " " + test::Quoted(dir_->path())), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Valid only while the suite runs, since `dir_` is null before SetUpTestSuite and after
  // TearDownTestSuite.
  static fs::path At(const std::string& name) { return *dir_ / name; }

  // The buffer as R G B bytes.
  static std::vector<uint8_t> Pixels(TQvBitmap& b) {
    // Going through GetPixelRgb gives the same row-major R G B layout, top row first, for any
    // pixel format, so a 37 × 23 picture always yields 2553 bytes.
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) {
        const TRGB c = b.GetPixelRgb(x, y);
        out.insert(out.end(), {c.r, c.g, c.b});
      }
    return out;
  }
  static int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
  }
  static double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // Identical buffers would put a zero under the logarithm, so 99 dB stands for a perfect match.
    if (sum == 0) return 99;
    // Mean squared error against 255²: every byte off by 1 gives 10·log10(65025) ≈ 48.1 dB, every
    // byte off by 3 gives about 38.6 dB, which fails the 40 dB bar.
    return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
  }

  static test::TempDir* dir_;
  TQvImageIO io;
};
test::TempDir* Codecs::dir_ = nullptr;

TEST_F(Codecs, DecodeLikeTheReferenceDecoders) {
  // Lossless cases may differ by one level per byte; lossy ones are judged by PSNR instead.
  struct Case { const char* name; int32_t type; bool lossless; };
  const Case cases[] = {
      {"grey1.png", kFileTypePng, true},       {"grey2.png", kFileTypePng, true},
      {"grey4.png", kFileTypePng, true},       {"grey8.png", kFileTypePng, true},
      {"grey16.png", kFileTypePng, true},      {"greyalpha8.png", kFileTypePng, true},
      {"rgb8.png", kFileTypePng, true},        {"rgb16.png", kFileTypePng, true},
      {"rgba8.png", kFileTypePng, true},       {"rgba16.png", kFileTypePng, true},
      {"palette-trns.png", kFileTypePng, true}, {"interlaced.png", kFileTypePng, true},
      {"lossless.webp", kFileTypeWebP, true},  {"lossy.webp", kFileTypeWebP, false},
      {"alpha.webp", kFileTypeWebP, false},    {"photo.heic", kFileTypeHeif, false},
      {"photo.avif", kFileTypeAvif, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A missing fixture fails the test but lets the other cases run.
    if (!fs::exists(At(c.name))) {
      ADD_FAILURE() << "fixture missing (heif-enc, cwebp and ImageMagick make them)";
      continue;
    }
    const std::vector<uint8_t> reference = test::ReadFileBytes(At(std::string(c.name) + ".rgb"));
    io.LoadFile(At(c.name));
    ASSERT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params().FileType, c.type);
    EXPECT_TRUE(io.Damage.empty()) << io.Damage;
    ASSERT_EQ(io.Bitmap()->Width(), 37);
    ASSERT_EQ(io.Bitmap()->Height(), 23);
    const std::vector<uint8_t> ours = Pixels(*io.Bitmap());
    ASSERT_EQ(ours.size(), reference.size());
    if (c.lossless)
      EXPECT_LE(MaxDifference(ours, reference), 1);
    else
      EXPECT_GE(Psnr(ours, reference), 40.0);

    // The same through the stream load (detected by content) and the header read.
    sys::MemoryStream stream(test::ReadFileBytes(At(c.name)));
    // Freeing the buffer first means the stream load cannot pass by leaving the file load's pixels
    // in place.
    io.Bitmap()->FreeStorage();
    io.LoadStream(stream);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(Pixels(*io.Bitmap()), ours);
    // The header read must give the type and size on its own, without a decode.
    io.ReadFileParamsDetected(At(c.name));
    EXPECT_EQ(io.Params().FileType, c.type);
    EXPECT_EQ(io.Params().Width, 37);
    EXPECT_EQ(io.Params().Height, 23);
  }
}

TEST_F(Codecs, DamagedAndMisnamedFilesAreNamedNotDrawnAsPhotos) {
  // Cut short after part of the pixels: the rows read stay, the rest is white, the damage is named.
  ASSERT_EQ(test::RunCommand("convert -size 300x200 -seed 4 plasma: PNG24:" + test::Quoted(At("big.png"))), 0);
  auto png = test::ReadFileBytes(At("big.png"));
  // Keeps the first two thirds of the file, so the bottom rows have no data.
  test::WriteFileBytes(At("cut.png"), std::span(png).first(png.size() * 2 / 3));
  io.LoadFile(At("cut.png"));
  EXPECT_FALSE(io.Aborting);
  EXPECT_FALSE(io.Damage.empty());
  ASSERT_EQ(io.Bitmap()->Height(), 200);
  // Row 199 lies past the cut, so it must be the white fill.
  const TRGB last = io.Bitmap()->GetPixelRgb(150, 199);
  EXPECT_TRUE(last.r == 255 && last.g == 255 && last.b == 255);

  auto webp = test::ReadFileBytes(At("lossless.webp"));
  test::WriteFileBytes(At("cut.webp"), std::span(webp).first(webp.size() * 2 / 3));
  io.LoadFile(At("cut.webp"));
  // Both outcomes are accepted for a cut WebP.
  EXPECT_TRUE(io.Aborting || !io.Damage.empty()) << "a cut WebP is either unreadable or damaged";

  struct Case { const char* name; std::vector<uint8_t> bytes; int32_t type; };
  auto heic = test::ReadFileBytes(At("photo.heic"));
  // The expected type follows each file's extension, not its content: `jpeg-named.png` holds WebP
  // bytes yet is still expected as PNG.
  const Case broken[] = {
      {"header-only.png", std::vector<uint8_t>(png.begin(), png.begin() + 40), kFileTypePng},
      {"jpeg-named.png", test::ReadFileBytes(At("lossy.webp")), kFileTypePng},
      {"garbage.webp", std::vector<uint8_t>(200, 0x5A), kFileTypeWebP},
      {"cut.heic", std::vector<uint8_t>(heic.begin(), heic.begin() + heic.size() / 2), kFileTypeHeif},
      {"empty.avif", {}, kFileTypeAvif},
  };
  for (const Case& c : broken) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(At(c.name), c.bytes);
    // Each load starts from a 5 × 5 buffer, so no case depends on what the previous failure left
    // behind.
    io.Bitmap()->AllocateBuffer(5, 5, PixelFormat::Rgb24);
    io.LoadFile(At(c.name));
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.Params().FileType, c.type) << "the load names its format even when it fails";
    io.ReadFileParamsDetected(At(c.name));
    // Detection goes by content, and none of these contents is recognised.
    EXPECT_EQ(io.Params().FileType, kFileTypeNone);
  }
}

TEST_F(Codecs, MetadataOfEveryFormatReachesTheParameters) {
  for (const char* name : {"rgb8.png", "lossy.webp", "photo.heic", "photo.avif"}) {
    SCOPED_TRACE(name);
    const fs::path tagged = At(std::string("tagged-") + name);
    fs::copy_file(At(name), tagged, fs::copy_options::overwrite_existing);
    ASSERT_EQ(test::RunCommand("exiftool -q -q -overwrite_original -EXIF:Make=QvMake -EXIF:Model=QvModel "
                               "-EXIF:Artist=Someone " +
                               test::Quoted(tagged)),
              0);
    io.LoadFile(tagged);
    ASSERT_FALSE(io.Aborting);
    EXPECT_TRUE(io.Params().ExifPresent);
    // EXIF texts keep their terminating zero.
    EXPECT_STREQ(io.Params().ExifMake.c_str(), "QvMake");
    EXPECT_STREQ(io.Params().ExifModel.c_str(), "QvModel");

    // Into a JPEG, as the conversion writes it.
    const fs::path jpeg = At(std::string("from-") + name + ".jpg");
    // Artist is never checked in the parameters; the JPEG must still carry it, so the EXIF block
    // passes through whole.
    io.SaveJpegFile(jpeg);
    ASSERT_FALSE(io.Aborting);
    // `grep -qx` exits 0 only when one line of output equals the text exactly.
    EXPECT_EQ(test::RunCommand("exiftool -s3 -Make " + test::Quoted(jpeg) + " | grep -qx QvMake"), 0);
    EXPECT_EQ(test::RunCommand("exiftool -s3 -Artist " + test::Quoted(jpeg) + " | grep -qx Someone"), 0);
  }
}

TEST_F(Codecs, WebPAndPngOutputsAreReadByOtherTools) {
  // A JPEG with EXIF, as photos come.
  const fs::path source = At("source.jpg");
  // A fixed seed makes the plasma, a noisy colour picture, the same on every run.
  ASSERT_EQ(test::RunCommand("convert -size 64x40 -seed 3 plasma: " + test::Quoted(source)), 0);
  ASSERT_EQ(test::RunCommand("exiftool -q -q -overwrite_original -EXIF:Make=QvMake -EXIF:Model=QvModel " +
                             test::Quoted(source)),
            0);
  for (const char* ext : {".webp", ".png"}) {
    SCOPED_TRACE(ext);
    io.LoadFile(source);
    ASSERT_FALSE(io.Aborting);
    const std::vector<uint8_t> written = Pixels(*io.Bitmap());
    io.Params().JpegQuality = 90;
    const fs::path out = At(std::string("out") + ext);
    io.SaveFile(out);
    ASSERT_FALSE(io.Aborting);
    // The written type follows the extension of the output path.
    EXPECT_EQ(io.Params().FileType, std::string(ext) == ".png" ? kFileTypePng : kFileTypeWebP);
    EXPECT_EQ(test::RunCommand("exiftool -s3 -Make " + test::Quoted(out) + " | grep -qx QvMake"), 0);
    // PIL decodes it to the same size; a PNG holds exactly the buffer's pixels.
    const fs::path dump = At(std::string("dump") + ext + ".rgb");
    // Python fails unless PIL reads the file as 64 × 40; it dumps RGB bytes in the same layout as
    // Pixels.
    ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                               "assert im.size == (64, 40), im.size; open(sys.argv[2], 'wb').write(im.convert('RGB')"
                               ".tobytes())\" " +
                               test::Quoted(out) + " " + test::Quoted(dump)),
              0);
    const std::vector<uint8_t> decoded = test::ReadFileBytes(dump);
    if (std::string(ext) == ".png") {
      EXPECT_EQ(decoded, written);
    } else {
      // Lossy with 4:2:0 chroma on noisy pixels: close, though not exact; channels swapped or rows
      // shifted would fall far below.
      EXPECT_GE(Psnr(decoded, written), 25.0);
      // A second decoder, dwebp, must also accept the file.
      EXPECT_EQ(test::RunCommand("dwebp -quiet " + test::Quoted(out) + " -o /dev/null"), 0);
    }
  }
  // Grey: a grey PNG (colour type 0) of the JPEG grey weights.
  io.LoadFile(source);
  // Asks for grey output; only the PNG header is checked, not the pixel values.
  io.Params().JpegColorSpace = 1;
  io.SaveFile(At("grey.png"));
  ASSERT_FALSE(io.Aborting);
  const auto png = test::ReadFileBytes(At("grey.png"));
  // Signature 8 + chunk length 4 + "IHDR" 4 + width 4 + height 4 puts the bit depth at byte 24 and
  // the colour type at 25.
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 0) << "colour type grey";
}

// A blank grey page compresses far better than a colour one: the guard against rows a file could
// never fill must count its one sample a pixel, not the three it is expanded to.
TEST_F(Codecs, ABlankGreyPageIsNoDecompressionBomb) {
  // 2480 × 3508 is 8 699 840 pixels: about 8.7 MB of grey samples, or about 26.1 MB once expanded
  // to three bytes each.
  ASSERT_EQ(test::RunCommand("convert -size 2480x3508 xc:white -define png:color-type=0 -define png:bit-depth=8 " +
                             test::Quoted(At("blank.png"))),
            0);
  const auto png = test::ReadFileBytes(At("blank.png"));
  ASSERT_GT(png.size(), 26u);
  // Without a grey file the test would prove nothing about counting one sample per pixel.
  ASSERT_EQ(png[25], 0) << "colour type grey";
  io.LoadFile(At("blank.png"));
  EXPECT_FALSE(io.Aborting);
  ASSERT_TRUE(io.Bitmap()->HasPixels());
  EXPECT_EQ(io.Bitmap()->Width(), 2480);
  EXPECT_EQ(io.Bitmap()->Height(), 3508);
}

TEST_F(Codecs, OversizedWebPIsRefusedBeforeAnythingIsWritten) {
  // 16384 is one over the largest side a WebP can declare (a 14-bit field holding side − 1 tops
  // out at 16383).
  io.Bitmap()->AllocateBuffer(16384, 2, PixelFormat::Rgb24);
  EXPECT_THROW(io.SaveFile(At("wide.webp")), EQvImageTooLarge);
  EXPECT_FALSE(fs::exists(At("wide.webp")));
  // `rfind(prefix, 0)` is 0 only for names starting with the prefix, so any npos means no leftover
  // temporary file.
  for (const auto& entry : fs::directory_iterator(dir_->path()))
    EXPECT_EQ(entry.path().filename().string().rfind(kSaveTempPrefix, 0), std::string::npos) << "no temporary left";
}

}  // namespace
}  // namespace qv
