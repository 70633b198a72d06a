// The batch run and the single-photo command end to end, on small photo trees made by ImageMagick.
#include "app/core/batch_run.h"

#include <gtest/gtest.h>

#include <cctype>

#include <algorithm>

#include "app/core/convert_photo.h"
#include "app/core/texts.h"
#include "tests/app/recording_host.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::RunCommand;

void Make(const fs::path& file, const std::string& what) {
  fs::create_directories(file.parent_path());
  // A trailing upper-case "FORMAT:" in `what` is the output's format prefix (not an input like "plasma:").
  std::string args = what, prefix;
  // The last word counts as a prefix only if it ends in ':' and starts upper case. A plain
  // Plasma(...) ends in "plasma:", whose lower-case 'p' keeps it in the arguments as the input.
  // With no space at all, rfind gives npos, and npos + 1 wraps to index 0.
  if (!args.empty() && args.back() == ':' && std::isupper(static_cast<unsigned char>(args[args.rfind(' ') + 1]))) {
    const size_t space = args.rfind(' ');
    prefix = args.substr(space + 1);
    args.erase(space);
  }
  // The prefix goes inside the quotes, glued to the path, which is the form convert reads as
  // "write this format". A non-zero exit fails the test and shows the arguments.
  ASSERT_EQ(RunCommand("convert " + args + " '" + prefix + file.string() + "'"), 0) << what;
}

// A small photo-like picture: a plasma with a fixed seed.
std::string Plasma(int w, int h, int seed) {
  // The seed makes each call with the same size and seed draw the same picture. Tests pass
  // different seeds so that their photos differ from one another.
  return "-size " + std::to_string(w) + "x" + std::to_string(h) + " -seed " + std::to_string(seed) + " plasma:";
}

// Zero size with no pixels marks a file that did not load. A width check against it then fails
// instead of crashing.
struct Decoded {
  int32_t width = 0, height = 0;
  // Three bytes per pixel, so two Decoded values compare equal only if every channel of every
  // pixel matches.
  std::vector<uint8_t> pixels;  // Rgb24 rows, top first, without padding
};

// Decodes through the same image I/O the application uses, not ImageMagick. The tests then see the
// output as the application itself would read it back.
Decoded Load(const fs::path& file) {
  TQvImageIO io;
  io.LoadFile(file);
  Decoded d;
  TQvBitmap& b = *io.Bitmap();
  // An aborted or empty load returns the empty Decoded before any pixel access.
  if (io.Aborting || !b.HasPixels()) return d;
  // Converting to Rgb24 first gives every input the same 3-byte layout, whatever its stored format
  // (for example bilevel or grey).
  b.ConvertPixelFormat(PixelFormat::Rgb24);
  d.width = b.Width();
  d.height = b.Height();
  // Copies exactly 3 * width bytes from each row pointer, dropping any row padding the bitmap
  // keeps. For a 33-pixel row that is 99 bytes.
  for (int32_t y = 0; y < d.height; ++y) d.pixels.insert(d.pixels.end(), b.RowPointer(y), b.RowPointer(y) + 3 * d.width);
  return d;
}

// The JPEG markers of a file: which APP markers, frame type and component count.
struct JpegFacts {
  bool progressive = false, jfif = false, adobe = false;
  int components = 0;
};

// Walks the marker segments after the 2-byte start-of-image. Each segment is 0xFF, a code, and a
// big-endian length that counts its own two bytes. An APP0 at offset 2 with length 16 therefore
// puts the next marker at 2 + 2 + 16 = 20.
JpegFacts Facts(const fs::path& file) {
  const auto b = test::ReadFileBytes(file);
  JpegFacts f;
  for (size_t i = 2; i + 4 < b.size();) {
    // A byte other than 0xFF where a marker should be ends the walk with whatever facts were found
    // so far.
    if (b[i] != 0xFF) break;
    const uint8_t m = b[i + 1];
    const size_t len = (b[i + 2] << 8) | b[i + 3];
    // Both checks compare five bytes from the segment's payload. For "JFIF" the fifth byte is the
    // string's terminating zero; for "Adobe" it is the five letters.
    if (m == 0xE0 && i + 9 < b.size() && std::equal(b.begin() + i + 4, b.begin() + i + 9, "JFIF")) f.jfif = true;
    if (m == 0xEE && i + 9 < b.size() && std::equal(b.begin() + i + 4, b.begin() + i + 9, "Adobe")) f.adobe = true;
    // C0, C1 and C2 are the baseline, extended and progressive frame headers. The component count
    // sits after precision (1 byte), height (2) and width (2), at i + 9.
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      f.progressive = m == 0xC2;
      f.components = b[i + 9];
    }
    // Start-of-scan is followed by entropy-coded data, not segments, so the walk stops there.
    if (m == 0xDA) break;
    i += 2 + len;
  }
  return f;
}

// Asks ImageMagick's identify for its quality estimate (%Q), writing it to a temporary file.
// std::stoi throws if that file is empty, which ends the test with an error.
int Quality(const fs::path& file) {
  test::TempDir tmp;
  const auto out = tmp / "q.txt";
  RunCommand("identify -format %Q '" + file.string() + "' > '" + out.string() + "'");
  const auto bytes = test::ReadFileBytes(out);
  return std::stoi(std::string(bytes.begin(), bytes.end()));
}

class BatchRun : public ::testing::Test {
 protected:
  // Each call gets a fresh cancel token that nobody cancels, so the run goes to its end. The two
  // tests that stop a run or pick a single photo call the functions directly.
  TBatchOutcome Run(const fs::path& source, const fs::path& target) {
    TCancelToken cancel;
    return RunBatch(source.string(), target.string(), host, platform, cancel);
  }
  // Only RunSinglePhoto uses this view; the batch runs make their own.
  TQvImageView view;
  test::RecordingHost host;
  test::RecordingPlatform platform;
  test::TempDir dir;
};

TEST_F(BatchRun, ConvertsATreeWithAndWithoutSubfolders) {
  const fs::path src = dir / "pics";
  Make(src / "a.jpg", Plasma(64, 48, 1));
  // The BMP3: prefix and TrueColor type give a 24-bit BMP, a second input format beside JPEG.
  Make(src / "sub" / "deep" / "b.bmp", Plasma(40, 30, 2) + " -type TrueColor BMP3:");
  // A hidden file is converted, but the hidden folder on the next line is not entered.
  Make(src / ".hidden.jpg", Plasma(20, 20, 3));
  Make(src / ".cache" / "c.jpg", Plasma(20, 20, 4));
  test::WriteFileBytes(src / "notes.txt", std::vector<uint8_t>{'h', 'i'});

  host.settings.Recursive = true;
  const auto outcome = Run(src, dir / "out");
  EXPECT_TRUE(outcome.started);
  EXPECT_EQ(outcome.converted, 3);
  EXPECT_TRUE(outcome.skipped.empty());
  const Decoded a = Load(dir / "out" / "a.jpg");
  // With default settings the output is half the width: 64x48 becomes 32x24, and 40x30 becomes 20
  // wide.
  EXPECT_EQ(a.width, 32);
  EXPECT_EQ(a.height, 24);
  EXPECT_EQ(Load(dir / "out" / "sub" / "deep" / "b.jpg").width, 20);
  EXPECT_TRUE(fs::exists(dir / "out" / ".hidden.jpg"));
  EXPECT_FALSE(fs::exists(dir / "out" / ".cache"));
  EXPECT_FALSE(fs::exists(dir / "out" / "notes.jpg"));

  // Four files in the list (.cache is not entered); the status follows each photo, the end clears it.
  ASSERT_GE(host.statuses.size(), 2u);
  EXPECT_EQ(host.statuses.front(), "转换已开始.请等待...               ");
  EXPECT_EQ(host.statuses[host.statuses.size() - 2], "转换:       100%.");
  EXPECT_EQ(host.statuses.back(), "");
  // Four files are counted: a.jpg, b.bmp, .hidden.jpg and notes.txt. The position returns to 0
  // when the run ends.
  EXPECT_EQ(host.progress_max, 4);
  EXPECT_EQ(host.progress_position, 0);
  EXPECT_EQ(host.history_updates, 1);
  // Three pumps for three converted photos; notes.txt is not shown and gives none.
  EXPECT_EQ(platform.pumps, 3);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].kind, "message");
  EXPECT_EQ(platform.boxes[0].title, "Quorvane");
  // Three photos converted and none skipped; notes.txt is the one file reported as not a photo.
  EXPECT_EQ(platform.boxes[0].text, "OK! 转换成功完成.                 \n\n已转换 3 张照片, 跳过 0 张.\n1 个文件不是照片, 未处理.");

  // Without Recursive only the top folder is read, so sub/deep/b.bmp is neither converted nor its
  // folders made.
  host.settings.Recursive = false;
  Run(src, dir / "flat");
  EXPECT_TRUE(fs::exists(dir / "flat" / "a.jpg"));
  EXPECT_FALSE(fs::exists(dir / "flat" / "sub"));
}

// Each refusal shows an error box and moves the focus to the field at fault. Since no run starts,
// the history is never updated.
TEST_F(BatchRun, ValidationRefusesMissingFolders) {
  auto outcome = Run(dir / "nowhere", dir / "out");
  EXPECT_FALSE(outcome.started);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].kind, "error");
  EXPECT_EQ(platform.boxes[0].title, "错误");
  EXPECT_EQ(platform.boxes[0].text, "未找到源文件           ");
  EXPECT_EQ(host.focus, "source");

  outcome = Run(dir.path(), "");
  EXPECT_FALSE(outcome.started);
  EXPECT_EQ(platform.boxes.back().text, "请指定目标文件夹            ");
  EXPECT_EQ(host.focus, "target");
  EXPECT_EQ(host.history_updates, 0);
}

// Quality indexes 0 to 4 map to 100, 90, 75, 50 and 30. Colour output carries an Adobe marker and
// three components. Grey and black-and-white output carry JFIF and one component. Every case must
// be progressive.
TEST_F(BatchRun, WritesProgressiveJpegsWithTheChosenQualityAndColourSpace) {
  const fs::path src = dir / "pics";
  Make(src / "a.jpg", Plasma(64, 48, 5));
  struct Case {
    int quality_index;
    bool gray, bw;
    int quality;
    bool jfif, adobe;
    int components;
  } cases[] = {
      {0, false, false, 100, false, true, 3}, {1, false, false, 90, false, true, 3},
      {2, false, false, 75, false, true, 3},  {3, true, false, 50, true, false, 1},
      {4, false, true, 30, true, false, 1},
  };
  for (const auto& c : cases) {
    // Resets all settings so a flag from the previous case does not leak into this one.
    host.settings = {};
    host.settings.QualityIndex = c.quality_index;
    host.settings.GrayLevel = c.gray;
    host.settings.BlackWhite = c.bw;
    // A separate output folder per case keeps each file fresh, never overwritten by a case that
    // came before.
    const fs::path out = dir / ("out" + std::to_string(c.quality_index));
    Run(src, out);
    const JpegFacts f = Facts(out / "a.jpg");
    EXPECT_TRUE(f.progressive) << c.quality_index;
    EXPECT_EQ(f.jfif, c.jfif) << c.quality_index;
    EXPECT_EQ(f.adobe, c.adobe) << c.quality_index;
    EXPECT_EQ(f.components, c.components) << c.quality_index;
    EXPECT_EQ(Quality(out / "a.jpg"), c.quality) << c.quality_index;
  }
}

// With Equalize, Blur and Negative all on, the run's file must match byte for byte a copy made by
// hand in the order equalize, blur, negative. Byte equality also pins the resize, the quality and
// the colour space the run uses.
TEST_F(BatchRun, EffectsRunInTheirFixedOrder) {
  const fs::path src = dir / "pics";
  Make(src / "a.jpg", Plasma(60, 40, 6));
  host.settings.Equalize = host.settings.Blur = host.settings.Negative = true;
  Run(src, dir / "chain");

  // The same steps by hand in the fixed order give the same file; another order does not.
  auto by_hand = [&](const fs::path& out, const std::vector<int>& order) {
    TQvImageView v;
    v.LoadFile(src / "a.jpg");
    // Halves the 60-pixel width to 30, matching the default size, with bicubic resampling.
    v.Resample(30, -1, rfBicubic);
    for (int step : order) {
      if (step == 0) v.Proc().HistAutoEqualize();
      if (step == 1) v.Proc().Blur(2.0);
      if (step == 2) v.Proc().Negative();
    }
    v.IOParams().JpegProgressive = true;
    v.IOParams().JpegQuality = 75;
    // Colour space 0 is the colour setting here. The black-and-white check below uses 1, matching
    // the one-component output seen in the quality test.
    v.IOParams().JpegColorSpace = 0;
    v.SaveJpegFile(out);
  };
  by_hand(dir / "fixed.jpg", {0, 1, 2});
  // The reversed order must give different bytes, showing the order of the effects matters for
  // this picture.
  by_hand(dir / "other.jpg", {2, 1, 0});
  EXPECT_EQ(test::ReadFileBytes(dir / "chain" / "a.jpg"), test::ReadFileBytes(dir / "fixed.jpg"));
  EXPECT_NE(test::ReadFileBytes(dir / "chain" / "a.jpg"), test::ReadFileBytes(dir / "other.jpg"));

  // Negative comes before the black-and-white dither.
  host.settings = {};
  host.settings.Negative = host.settings.BlackWhite = true;
  Run(src, dir / "negbw");
  TQvImageView v;
  v.LoadFile(src / "a.jpg");
  v.Resample(30, -1, rfBicubic);
  v.Proc().Negative();
  // The dither comes after the negative; the run's file must equal this hand-made one exactly.
  v.Proc().ConvertToBWOrdered();
  v.IOParams().JpegProgressive = true;
  v.IOParams().JpegQuality = 75;
  v.IOParams().JpegColorSpace = 1;
  v.SaveJpegFile(dir / "negbw.jpg");
  EXPECT_EQ(test::ReadFileBytes(dir / "negbw" / "a.jpg"), test::ReadFileBytes(dir / "negbw.jpg"));
}

TEST_F(BatchRun, BilevelPhotoAtFullSizeIsOnlyInverted) {
  const fs::path src = dir / "pics";
  // A two-level BMP from a monochrome plasma. Its 33x17 size is odd, so any resize would show in
  // the width check.
  Make(src / "m.bmp", Plasma(33, 17, 7) + " -monochrome -type Bilevel BMP3:");
  // Size index 0 keeps the full size, which the width 33 check below confirms.
  host.settings.SizeIndex = 0;
  Run(src, dir / "plain");
  host.settings.Negative = true;
  Run(src, dir / "neg");
  host.settings.Negative = false;
  host.settings.Equalize = host.settings.Blur = host.settings.Wallis = true;
  Run(src, dir / "eq");
  const Decoded plain = Load(dir / "plain" / "m.jpg"), neg = Load(dir / "neg" / "m.jpg"), eq = Load(dir / "eq" / "m.jpg");
  ASSERT_EQ(plain.width, 33);
  // Equalize, blur and Wallis leave a two-level photo's pixels exactly as the plain run writes
  // them.
  EXPECT_EQ(eq.pixels, plain.pixels);
  ASSERT_EQ(neg.pixels.size(), plain.pixels.size());
  size_t swapped = 0;
  // Each channel byte is classed as dark or light by the 128 threshold. The negative must flip
  // every one of them, so the count equals the whole buffer's size.
  for (size_t i = 0; i < plain.pixels.size(); ++i) swapped += (plain.pixels[i] > 128) != (neg.pixels[i] > 128);
  EXPECT_EQ(swapped, plain.pixels.size()) << "every pixel's black and white swapped";
}

TEST_F(BatchRun, TargetEqualToSourceReplacesInPlace) {
  const fs::path src = dir / "pics";
  Make(src / "a.jpg", Plasma(64, 48, 8));
  Make(src / "b.bmp", Plasma(40, 30, 9) + " -type TrueColor BMP3:");
  Run(src, src);
  EXPECT_EQ(Load(src / "a.jpg").width, 32);
  EXPECT_EQ(Load(src / "b.jpg").width, 20);
  EXPECT_TRUE(fs::exists(src / "b.bmp"));
}

// The walk never enters the target: a second run converts the same photo into the same file instead
// of reducing the first run's output into a folder below it.
TEST_F(BatchRun, TargetInsideTheSourceIsNotCollectedByTheNextRun) {
  const fs::path src = dir / "pics";
  Make(src / "a.jpg", Plasma(64, 48, 10));
  host.settings.Recursive = true;
  Run(src, src / "small");
  EXPECT_TRUE(fs::exists(src / "small" / "a.jpg"));
  const auto first = test::ReadFileBytes(src / "small" / "a.jpg");
  // A second run into the same target still finds one photo. The earlier output under small/ is
  // not collected, so no small/small appears, and the same settings reproduce the same bytes.
  const auto outcome = Run(src, src / "small");
  EXPECT_EQ(outcome.photos, 1);
  EXPECT_FALSE(fs::exists(src / "small" / "small"));
  EXPECT_EQ(test::ReadFileBytes(src / "small" / "a.jpg"), first);
}

TEST_F(BatchRun, UnreadablePhotosAreSkippedAndNamed) {
  const fs::path src = dir / "pics";
  Make(src / "a.jpg", Plasma(64, 48, 11));
  Make(src / "z.jpg", Plasma(64, 48, 12));
  // 300 bytes of 0x42 carry no image header, so the file cannot be decoded.
  test::WriteFileBytes(src / "broken.jpg", std::vector<uint8_t>(300, 0x42));
  const auto outcome = Run(src, dir / "out");
  EXPECT_EQ(outcome.converted, 2);
  ASSERT_EQ(outcome.skipped.size(), 1u);
  EXPECT_EQ(outcome.skipped[0].path, (src / "broken.jpg").string());
  // Nothing is written under the broken photo's name; the run moves on to z.jpg.
  EXPECT_FALSE(fs::exists(dir / "out" / "broken.jpg")) << "the previous photo must not appear under its name";
  EXPECT_TRUE(fs::exists(dir / "out" / "z.jpg"));
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_NE(platform.boxes[0].text.find((src / "broken.jpg").string()), std::string::npos);
  // The box names the unreadable file and leaves out the "OK!" success opening.
  EXPECT_EQ(platform.boxes[0].text.find("OK!"), std::string::npos);

  // In place, a corrupt photo is left exactly as it was.
  const auto before = test::ReadFileBytes(src / "broken.jpg");
  // An in-place run over the same folder must leave the broken file's bytes untouched.
  Run(src, src);
  EXPECT_EQ(test::ReadFileBytes(src / "broken.jpg"), before);
}

TEST_F(BatchRun, ErrorsEndTheRunInTheErrorBox) {
  const fs::path src = dir / "pics";
  Make(src / "a.jpg", Plasma(64, 48, 13));
  Make(src / "b.jpg", Plasma(64, 48, 14));
  // Size index 4 with a custom height of "0" makes the run raise a division-by-zero error. That
  // error ends the run with the error box below.
  host.settings.SizeIndex = 4;
  host.settings.CustomHeightText = "0";
  Run(src, dir / "out");
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].kind, "error");
  EXPECT_EQ(platform.boxes[0].title, "Quorvane");
  EXPECT_EQ(platform.boxes[0].text, "浮点被零除.");
  // The bar keeps its last state; the status line no longer says that a conversion goes on.
  EXPECT_EQ(host.statuses.back(), "") << "the status line is cleared";
  // The bar's maximum still shows the two photos counted before the error stopped the run.
  EXPECT_EQ(host.progress_max, 2);

  // A target that cannot be created: its folder is a file.
  host.settings = {};
  platform.boxes.clear();
  // A plain file where the target's parent folder should be means the target cannot be created.
  // The error names the first output file, a.jpg.
  test::WriteFileBytes(dir / "file", std::vector<uint8_t>{1});
  Run(src, dir / "file" / "out");
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_EQ(platform.boxes[0].text, "无法创建文件 " + (dir / "file" / "out" / "a.jpg").string() + ".");
}

TEST_F(BatchRun, SinglePhotoIsWrittenBesideAndOpened) {
  Make(dir / "IMG_7.jpg", Plasma(64, 48, 15));
  host.picked = (dir / "IMG_7.jpg").string();
  // The picked photo is written beside the source as "Resized " plus its name, reduced to half
  // width, and opened once.
  const std::string written = RunSinglePhoto(view, host, platform);
  EXPECT_EQ(written, (dir / "Resized IMG_7.jpg").string());
  EXPECT_EQ(Load(written).width, 32);
  EXPECT_EQ(platform.opened, std::vector<std::string>{written});
  EXPECT_EQ(host.statuses, (std::vector<std::string>{"转换已开始.请等待...               ", ""}));

  // With no photo picked the command returns an empty string, opens nothing and shows no box.
  host.picked.reset();
  EXPECT_EQ(RunSinglePhoto(view, host, platform), "");
  EXPECT_EQ(platform.opened.size(), 1u);
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(BatchRun, ReadsTheSettingsOnceAndTheyHoldForTheWholeRun) {
  const fs::path src = dir / "pics";
  for (int i = 0; i < 3; ++i) Make(src / ("p" + std::to_string(i) + ".jpg"), Plasma(64, 48, 20 + i));
  // A change made while the run goes on (here: at each step shown) waits for the next run.
  platform.onProcessMessages = [&] { host.settings.SizeIndex = 0; };
  Run(src, dir / "out");
  EXPECT_EQ(host.settings_reads, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Load(dir / "out" / ("p" + std::to_string(i) + ".jpg")).width, 32) << i;
}

TEST_F(BatchRun, AStoppedRunSaysHowManyWereConvertedAndShowsNoBox) {
  const fs::path src = dir / "pics";
  for (int i = 0; i < 4; ++i) Make(src / ("p" + std::to_string(i) + ".jpg"), Plasma(64, 48, 30 + i));
  TCancelToken cancel;
  // Cancelling on the first pump lets that photo finish. The next one, p1.jpg, is never written.
  platform.onProcessMessages = [&] { cancel.Cancel(); };  // Stop pressed while the first photo is shown
  const TBatchOutcome outcome = RunBatch(src.string(), (dir / "out").string(), host, platform, cancel);
  EXPECT_EQ(outcome.end, TBatchEnd::Cancelled);
  EXPECT_EQ(outcome.converted, 1);
  // A stopped run reports its count on the status line instead of in a box, and resets the bar's
  // position to 0.
  EXPECT_EQ(host.statuses.back(), "已停止: 已转换 1 张照片.");
  EXPECT_EQ(host.progress_position, 0);
  EXPECT_TRUE(platform.boxes.empty());
  EXPECT_FALSE(fs::exists(dir / "out" / "p1.jpg"));
}

// A cut-short JPEG still draws a picture and is written; the end box must not call the run a clean
// success, and names the photo with what was wrong with it.
TEST_F(BatchRun, APhotoWrittenFromDamagedDataIsCountedApartFromTheConvertedOnes) {
  const fs::path src = dir / "pics";
  Make(src / "a.jpg", Plasma(64, 48, 40));
  Make(src / "b.jpg", Plasma(64, 48, 41));
  // Cutting the file in half keeps its headers, so it still decodes, but with missing data.
  fs::resize_file(src / "b.jpg", fs::file_size(src / "b.jpg") / 2);
  const TBatchOutcome outcome = Run(src, dir / "out");
  // The damaged photo is written but not counted as converted, so only a.jpg counts.
  EXPECT_EQ(outcome.converted, 1);
  ASSERT_EQ(outcome.damaged.size(), 1u);
  EXPECT_EQ(outcome.damaged[0].path, (src / "b.jpg").string());
  EXPECT_TRUE(outcome.skipped.empty());
  EXPECT_TRUE(fs::exists(dir / "out" / "b.jpg"));
  ASSERT_EQ(platform.boxes.size(), 1u);
  const std::string& text = platform.boxes[0].text;
  EXPECT_EQ(text.find("OK!"), std::string::npos) << text;
  EXPECT_NE(text.find("以下照片的数据已损坏, 只转换了可读取的部分:\n" + (src / "b.jpg").string() + " ("), std::string::npos) << text;
  EXPECT_NE(text.find("\n\n已转换 1 张照片, 跳过 0 张.\n1 张照片的数据已损坏."), std::string::npos) << text;
}

// Each outcome lists started, end, then two counts, the converted count, the skipped list and the
// damaged list. The non-photo line shows the first count minus the second, for example 6 − 5 = 1.
// Damaged photos appear as neither converted nor skipped.
TEST(RunTexts, TheEndBoxCountsConvertedSkippedAndOtherFiles) {
  struct Case {
    const char* name;
    TBatchOutcome outcome;
    std::string text;
  };
  const std::string ok = "OK! 转换成功完成.                 ";
  const Case cases[] = {
      {"all converted", {true, TBatchEnd::Completed, 3, 3, 3, {}}, ok + "\n\n已转换 3 张照片, 跳过 0 张."},
      {"all converted beside other files", {true, TBatchEnd::Completed, 5, 3, 3, {}},
       ok + "\n\n已转换 3 张照片, 跳过 0 张.\n2 个文件不是照片, 未处理."},
      {"one skipped", {true, TBatchEnd::Completed, 2, 2, 1, {{"/p/b.jpg", "无法解码"}}},
       "转换完成, 但以下照片无法读取, 未转换:\n/p/b.jpg (无法解码)\n\n已转换 1 张照片, 跳过 1 张."},
      {"an empty folder", {true, TBatchEnd::Completed, 0, 0, 0, {}}, "源文件夹中没有照片."},
      {"no photos among files", {true, TBatchEnd::Completed, 4, 0, 0, {}}, "源文件夹中没有照片.\n4 个文件不是照片, 未处理."},
      {"only a walk problem", {true, TBatchEnd::Completed, 0, 0, 0, {{"/p/sub", "无法读取"}}},
       "转换完成, 但以下照片无法读取, 未转换:\n/p/sub (无法读取)\n\n已转换 0 张照片, 跳过 1 张."},
      // A photo written from damaged data is no clean success: no "OK!", a line of its own.
      {"one damaged", {true, TBatchEnd::Completed, 3, 3, 2, {}, {{"/p/c.jpg", "truncated JPEG data"}}},
       "以下照片的数据已损坏, 只转换了可读取的部分:\n/p/c.jpg (truncated JPEG data)\n\n已转换 2 张照片, 跳过 0 张."
       "\n1 张照片的数据已损坏."},
      {"skipped, damaged and other files",
       {true, TBatchEnd::Completed, 6, 5, 2, {{"/p/b.jpg", "无法解码"}}, {{"/p/c.jpg", "x"}, {"/p/d.jpg", "y"}}},
       "转换完成, 但以下照片无法读取, 未转换:\n/p/b.jpg (无法解码)\n以下照片的数据已损坏, 只转换了可读取的部分:"
       "\n/p/c.jpg (x)\n/p/d.jpg (y)\n\n已转换 2 张照片, 跳过 1 张.\n2 张照片的数据已损坏.\n1 个文件不是照片, 未处理."},
      {"only damaged photos", {true, TBatchEnd::Completed, 1, 1, 0, {}, {{"/p/c.jpg", "x"}}},
       "以下照片的数据已损坏, 只转换了可读取的部分:\n/p/c.jpg (x)\n\n已转换 0 张照片, 跳过 0 张.\n1 张照片的数据已损坏."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunFinishedText(c.outcome), c.text);
  }
  // The window's translation reaches every line, numbers filled in after it.
  TUiLanguage english;
  english.translate = [](const char* text) {
    return std::string(text) == texts::kRunCounts ? std::string("%1 done, %2 not") : std::string(text);
  };
  // Only the counts line is translated; the numbers 12 and 0 are filled in after the translation.
  EXPECT_EQ(RunFinishedText({true, TBatchEnd::Completed, 12, 12, 12, {}}, english), ok + "\n\n12 done, 0 not");
  // "%10" takes the tenth argument, not "%1" followed by a "0", and "%1" is filled each time it
  // appears.
  EXPECT_EQ(FillText("%1 of %10 and %1", {"a", "", "", "", "", "", "", "", "", "j"}), "a of j and a");
}

}  // namespace
}  // namespace qv
