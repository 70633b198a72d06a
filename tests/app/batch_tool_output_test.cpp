// quorvane-batch's output choices as a user gives them: the window's bytes for the same choices,
// the quality a target size chose in the summary and the report, photos over the size named, and
// values it cannot take refused.
#include <gtest/gtest.h>

#include <map>

#include "app/core/convert_photo.h"
#include "app/core/paths.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct Result {
  int rc;
  std::string out, err;
};

Result Batch(const test::TempDir& dir, const std::string& args) {
  const fs::path tool = test::BinDir() / "quorvane-batch";
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  const int rc = test::RunCommand("env LC_ALL=C '" + tool.string() + "' " + args + " > '" + out.string() + "' 2> '" +
                                  err.string() + "'");
  return {rc, test::ReadFileText(out), test::ReadFileText(err)};
}

class BatchToolOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir / "src";
    fs::create_directories(src);
    for (int i = 0; i < 3; ++i) {
      const fs::path photo = src / ("p" + std::to_string(i) + ".jpg");
      ASSERT_EQ(test::RunCommand("convert -size " + std::to_string(60 + 20 * i) + "x48 -seed " + std::to_string(i + 1) +
                                 " plasma: " + test::Quoted(photo)),
                0);
    }
    ASSERT_EQ(test::RunCommand("exiftool -q -overwrite_original -Orientation#=6 -Artist=Me " + test::Quoted(src / "p1.jpg")), 0);
  }
  test::TempDir dir;
  fs::path src;
};

TEST_F(BatchToolOutput, WritesTheWindowsBytesForTheSameChoices) {
  const fs::path batch = dir / "batch", window = dir / "window";
  const Result r = Batch(dir, "-j 2 -s 64 --no-enlarge --auto-orient --ycbcr --metadata strip --keep-dates "
                              "--target-size 2k --report '" + (dir / "run.jsonl").string() + "' '" + src.string() +
                                  "' '" + batch.string() + "'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("converted 3, skipped 0, quality "), std::string::npos) << r.err;

  TConversionSettings s;
  s.SizeIndex = 4, s.CustomWidthText = "64", s.CustomHeightText = "";
  TConvertOptions options;
  TOutputOptions& out = options.output;
  out.noEnlarge = out.autoOrient = out.ycbcr = out.keepDates = true;
  out.metadata = TMetadataMode::Strip;
  out.targetSize = 2000;
  TQvImageView view;
  std::map<std::string, int32_t> qualities;
  for (const auto& e : fs::directory_iterator(src)) {
    const fs::path to = window / e.path().filename();
    fs::create_directories(window);
    view.IOParams().SetDefaults();
    const TConvertResult c = ConvertPhoto(view, s, e.path().string(), to.string(), options);
    ASSERT_TRUE(c.converted);
    qualities[e.path().string()] = c.quality;
    EXPECT_EQ(fs::last_write_time(to), fs::last_write_time(e.path()));
  }
  EXPECT_TRUE(test::FileTree(batch) == test::FileTree(window));
  // The report names each photo's quality.
  const std::string report = test::ReadFileText(dir / "run.jsonl");
  for (const auto& [source, quality] : qualities)
    EXPECT_NE(report.find("\"quality\":" + std::to_string(quality)), std::string::npos) << source << "\n" << report;
}

TEST_F(BatchToolOutput, PhotosOverTheTargetSizeAreNamed) {
  const Result r = Batch(dir, "--quiet --target-size 100 '" + src.string() + "' '" + (dir / "out").string() + "'");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("p0.jpg: converted: larger than the target size (written at the lowest quality)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("over the target size 3, quality 10"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir / "out" / "p0.jpg"));
}

TEST_F(BatchToolOutput, RefusesValuesItCannotTake) {
  const std::string folders = " '" + src.string() + "' '" + (dir / "out").string() + "'";
  for (const char* args : {"--metadata everything", "--format gif", "--target-size 0", "--target-size lots", "-s 0",
                           "-s 12a"}) {
    const Result r = Batch(dir, args + folders);
    EXPECT_EQ(r.rc, 2) << args;
    const std::string flag = std::string(args).substr(0, std::string(args).find(' '));
    EXPECT_NE(r.err.find(flag == "-s" ? "--size" : flag), std::string::npos) << args << ": " << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// The format chooses the writer and the targets' extension; other tools read the files and their
// EXIF.
TEST_F(BatchToolOutput, FormatChoosesTheWriterAndTheExtension) {
  for (const char* format : {"webp", "png"}) {
    SCOPED_TRACE(format);
    const fs::path out = dir / (std::string("out-") + format);
    const Result r = Batch(dir, std::string("--quiet --format ") + format + " '" + src.string() + "' '" + out.string() + "'");
    ASSERT_EQ(r.rc, 0) << r.err;
    for (int i = 0; i < 3; ++i) {
      const fs::path file = out / ("p" + std::to_string(i) + "." + format);
      ASSERT_TRUE(fs::exists(file)) << i;
      EXPECT_EQ(test::RunCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).load()\" " +
                                 test::Quoted(file)),
                0);
    }
    EXPECT_EQ(test::RunCommand("exiftool -s3 -Artist " + test::Quoted(out / (std::string("p1.") + format)) +
                               " | grep -qx Me"),
              0);
  }
  EXPECT_EQ(test::RunCommand("dwebp -quiet " + test::Quoted(dir / "out-webp" / "p0.webp") + " -o /dev/null"), 0);
}

// The JFIF density of a JPEG's header, or 0 when it has none.
int JfifDensity(const std::vector<uint8_t>& jpeg) {
  if (jpeg.size() < 18 || jpeg[2] != 0xFF || jpeg[3] != 0xE0 || std::string(jpeg.begin() + 6, jpeg.begin() + 10) != "JFIF")
    return 0;
  return jpeg[14] << 8 | jpeg[15];
}

// A photo's output depends only on the photo and the settings: not on the photo converted before it
// by the same worker, so neither on the order of the list nor on the number of workers. The sources
// state different resolutions, and two PNGs state none: each must get the default, not whatever
// the photo before it left behind.
TEST(BatchToolOrder, OutputsDependOnlyOnTheirPhotoInAnyOrderAndAnyJobs) {
  test::TempDir dir;
  const fs::path src = dir / "src";
  fs::create_directories(src);
  const struct {
    const char* name;
    const char* density;  // ImageMagick options; empty: none stated
    int want;             // the JFIF density of the output
  } photos[] = {
      {"a.jpg", "-density 72 -units PixelsPerInch", 72},
      {"b.bmp", "-density 96 -units PixelsPerInch", 96},
      {"c.tif", "-density 150 -units PixelsPerInch", 150},
      {"d.png", "", 300},
      {"e.png", "-density 200 -units PixelsPerInch", 200},
      {"f.png", "", 300},
  };
  int seed = 1;
  for (const auto& p : photos)
    ASSERT_EQ(test::RunCommand("convert -size 48x36 -seed " + std::to_string(seed++) + " plasma: " + p.density + " " +
                               test::Quoted(src / p.name)),
              0);
  // In the first order the PNGs without a resolution follow the BMP and the JPEG; in the second they
  // come first and follow the TIFF.
  const std::string orders[] = {"a.jpg\nd.png\nb.bmp\nf.png\nc.tif\ne.png\n", "d.png\nc.tif\nf.png\ne.png\nb.bmp\na.jpg\n"};
  std::map<std::string, std::vector<uint8_t>> first;
  int run = 0;
  for (const std::string& order : orders)
    for (const char* jobs : {"1", "2"}) {
      const std::string what = "order " + std::to_string(run / 2) + ", -j " + jobs;
      SCOPED_TRACE(what);
      const fs::path list = dir / ("list" + std::to_string(run) + ".txt"), out = dir / ("out" + std::to_string(run));
      ++run;
      test::WriteFileBytes(list, std::vector<uint8_t>(order.begin(), order.end()));
      const Result r = Batch(dir, "--quiet --ycbcr -j " + std::string(jobs) + " --files-from " + test::Quoted(list) + " " +
                                      test::Quoted(src) + " " + test::Quoted(out));
      ASSERT_EQ(r.rc, 0) << r.err;
      const auto tree = test::FileTree(out);
      ASSERT_EQ(tree.size(), std::size(photos));
      for (const auto& p : photos) {
        const std::string jpg = fs::path(p.name).replace_extension(".jpg").string();
        ASSERT_EQ(tree.count(jpg), 1u) << jpg;
        EXPECT_EQ(JfifDensity(tree.at(jpg)), p.want) << p.name;
      }
      if (first.empty())
        first = tree;
      else
        EXPECT_TRUE(tree == first) << "bytes differ from the first run";
    }
}

}  // namespace
}  // namespace qv
