// quorvane-batch run as a user would: exit codes, messages, and output independent of --jobs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>

#include <map>

#include "app/core/convert_photo.h"
#include "io/formats.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct Result {
  int rc;
  std::string out, err;
};

// `prefix` goes before the program (an environment for it, for instance).
Result Batch(const test::TempDir& dir, const std::string& args, const std::string& prefix = "env LC_ALL=C ") {
  const fs::path tool = test::BinDir() / "quorvane-batch";
  const auto out = dir / "stdout.txt", err = dir / "stderr.txt";
  const int rc =
      test::RunCommand(prefix + "'" + tool.string() + "' " + args + " > '" + out.string() + "' 2> '" + err.string() + "'");
  return {rc, test::ReadFileText(out), test::ReadFileText(err)};
}

class BatchTool : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir / "src";
    fs::create_directories(src / "sub");
    auto make = [&](const std::string& what, const fs::path& to) {
      std::string args = what, prefix;
      if (args.back() == ':' && std::isupper(static_cast<unsigned char>(args[args.rfind(' ') + 1]))) {
        const size_t space = args.rfind(' ');
        prefix = args.substr(space + 1);
        args.erase(space);
      }
      ASSERT_EQ(test::RunCommand("convert " + args + " '" + prefix + to.string() + "'"), 0);
    };
    for (int i = 0; i < 6; ++i)
      make("-size 48x36 -seed " + std::to_string(i + 1) + " plasma:", src / ("p" + std::to_string(i) + ".jpg"));
    make("-size 30x20 -seed 9 plasma: -type TrueColor BMP3:", src / "sub" / "b.bmp");
    // Two photos that map to one target: the later in the list must win whatever --jobs is.
    make("-size 30x20 -seed 10 plasma: -type TrueColor BMP3:", src / "sub" / "c.bmp");
    make("-size 50x20 -seed 11 plasma:", src / "sub" / "c.jpg");
  }
  test::TempDir dir;
  fs::path src;
};

// --help names every extension the walk takes as a photo, and no other.
TEST_F(BatchTool, HelpNamesThePhotoExtensionsOfTheFormatTable) {
  const Result r = Batch(dir, "--help");
  ASSERT_EQ(r.rc, 0);
  const std::string head = r.out.substr(0, r.out.find("\n\n"));
  std::vector<std::string> named;
  for (size_t at = head.find(" ."); at != std::string::npos; at = head.find(" .", at + 1))
    named.push_back(head.substr(at + 1, head.find_first_of(" .\n", at + 2) - at - 1));
  EXPECT_EQ(named, PhotoFileExtensions()) << head;
  EXPECT_GE(named.size(), 12u);
}

TEST_F(BatchTool, ValidatesLikeTheWindow) {
  // English by default, the window's Chinese texts under a Chinese locale; one form, no trailing blanks.
  Result r = Batch(dir, "'" + (dir / "missing").string() + "' out");
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.err, "quorvane-batch: " + (dir / "missing").string() + ": source not found\n");
  r = Batch(dir, "'" + src.string() + "' ''");
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.err, "quorvane-batch: no target folder given\n");
  const std::string zh = "env LC_ALL= LC_MESSAGES= LANG=zh_CN.UTF-8 ";
  r = Batch(dir, "'" + (dir / "missing").string() + "' out", zh);
  EXPECT_EQ(r.err, "quorvane-batch: " + (dir / "missing").string() + ": 未找到源文件\n");
  r = Batch(dir, "'" + src.string() + "' ''", "env LC_ALL=zh_TW.UTF-8 ");
  EXPECT_EQ(r.err, "quorvane-batch: 请指定目标文件夹\n");
  r = Batch(dir, "--size 33% '" + src.string() + "' out");
  EXPECT_EQ(r.rc, 2);
  r = Batch(dir, "--effects sepia '" + src.string() + "' out");
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("sepia"), std::string::npos);
  r = Batch(dir, "--quality 0 '" + src.string() + "' out");
  EXPECT_EQ(r.rc, 2);
  r = Batch(dir, "--version");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("quorvane-batch"), std::string::npos);
}

TEST_F(BatchTool, OutputDoesNotDependOnJobs) {
  const fs::path one = dir / "one", two = dir / "two";
  Result r1 = Batch(dir, "--quiet -r -j 1 -e equalize,negative '" + src.string() + "' '" + one.string() + "'");
  Result r2 = Batch(dir, "--quiet -r -j 2 -e equalize,negative '" + src.string() + "' '" + two.string() + "'");
  // c.bmp loses sub/c.jpg to the later c.jpg: named as skipped, so the run says so in its status.
  EXPECT_EQ(r1.rc, 1) << r1.err;
  EXPECT_EQ(r2.rc, 1) << r2.err;
  EXPECT_NE(r1.err.find("converted 8, skipped 1"), std::string::npos) << r1.err;
  EXPECT_NE(r1.err.find("c.bmp: skipped: a later photo writes the same target ("), std::string::npos) << r1.err;
  const auto a = test::FileTree(one), b = test::FileTree(two);
  EXPECT_EQ(a.size(), 8u);  // c.bmp and c.jpg share sub/c.jpg
  EXPECT_TRUE(a == b);
}

// The batch tool skips the undo copies, reuses warm memory across photos and runs photos side by side;
// the window converts one photo at a time through one image component with undo copies on. The
// files must not differ by a byte.
TEST_F(BatchTool, WritesTheWindowsBytes) {
  struct Case {
    const char* flags;
    TConversionSettings settings;
  };
  TConversionSettings half, box;
  half.Recursive = box.Recursive = true;
  half.Blur = half.Wallis = true;
  box.SizeIndex = 4, box.CustomWidthText = "40", box.CustomHeightText = "25";
  box.QualityIndex = 1;
  for (const Case& c : {Case{"-s 50% -q 75 -e blur,wallis", half}, Case{"-s 40x25 -q 90", box}}) {
    SCOPED_TRACE(c.flags);
    const fs::path batch = dir / "batch", window = dir / "window";
    fs::remove_all(batch);
    fs::remove_all(window);
    const Result r = Batch(dir, std::string("--quiet -r -j 2 ") + c.flags + " '" + src.string() + "' '" + batch.string() + "'");
    ASSERT_EQ(r.rc, 1) << r.err;  // c.bmp is named as the loser of its target

    TQvImageView view;
    ASSERT_TRUE(view.AutoUndo());
    for (const auto& e : fs::recursive_directory_iterator(src)) {
      if (!e.is_regular_file() || e.path().filename() == "c.bmp") continue;  // c.jpg wins that target
      const fs::path to = window / fs::relative(e.path(), src).replace_extension(".jpg");
      fs::create_directories(to.parent_path());
      view.IOParams().SetDefaults();
      ASSERT_TRUE(ConvertPhoto(view, c.settings, e.path().string(), to.string()).converted) << e.path();
    }
    const auto a = test::FileTree(batch), b = test::FileTree(window);
    EXPECT_EQ(a.size(), 8u);
    EXPECT_TRUE(a == b);
  }
}

// --fast decodes a reduced JPEG at a DCT scale: the same output size as the exact path, and pixels
// close to it (a wrong scale or a stretched result falls far below the bound).
TEST_F(BatchTool, FastKeepsTheSizeAndStaysClose) {
  for (const char* size : {"50%", "20x14"}) {
    SCOPED_TRACE(size);
    const fs::path exact = dir / "exact", fast = dir / "fast";
    fs::remove_all(exact);
    fs::remove_all(fast);
    ASSERT_EQ(Batch(dir, std::string("--quiet -s ") + size + " '" + src.string() + "' '" + exact.string() + "'").rc, 0);
    ASSERT_EQ(Batch(dir, std::string("--quiet --fast -s ") + size + " '" + src.string() + "' '" + fast.string() + "'").rc, 0);
    for (int i = 0; i < 6; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      const fs::path out = dir / "psnr.txt";
      const std::string a = (exact / name).string(), b = (fast / name).string();
      test::RunCommand("identify -format '%wx%h ' '" + a + "' '" + b + "' > '" + out.string() + "'");
      const std::string sizes = test::ReadFileText(out);
      ASSERT_EQ(sizes.substr(0, sizes.find(' ')), sizes.substr(sizes.find(' ') + 1, sizes.size() - sizes.find(' ') - 2));
      test::RunCommand("compare -metric PSNR '" + a + "' '" + b + "' null: 2> '" + out.string() + "'");
      const double psnr = std::atof(test::ReadFileText(out).c_str());
      EXPECT_GT(psnr, 28.0) << name << " " << test::ReadFileText(out);
    }
  }
}

TEST_F(BatchTool, SkippedPhotosAreListedAndSetTheExitCode) {
  test::WriteFileBytes(src / "broken.bmp", std::vector<uint8_t>{'B', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Result r = Batch(dir, "--quiet '" + src.string() + "' '" + (dir / "out").string() + "'");
  EXPECT_EQ(r.rc, 1);
  EXPECT_NE(r.err.find("broken.bmp"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("quorvane-batch: " + (src / "broken.bmp").string() + ": skipped: cannot be decoded\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("converted 6, skipped 1"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "out" / "broken.jpg"));
}

TEST_F(BatchTool, SinglePhotoWritesResizedBeside) {
  Result r = Batch(dir, "--single '" + (src / "p0.jpg").string() + "' --size 24x24");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(fs::exists(src / "Resized p0.jpg"));
  EXPECT_EQ(r.out, (src / "Resized p0.jpg").string() + "\n");
}

}  // namespace
}  // namespace qv
