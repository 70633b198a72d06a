// quorvane-batch when a run is interrupted, a write fails, another run holds the folder, or part of
// the tree cannot be read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "sys/file_lock.h"
#include "tests/app/g4_fixture.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct Result {
  int rc;
  std::string out, err;
};

// Runs a shell script in which $QB is the batch tool; its exit status is the script's.
Result Shell(const test::TempDir& dir, const std::string& script) {
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt", file = dir / "script.sh";
  const std::string text = "QB=" + test::Quoted(test::BinDir() / "quorvane-batch") + "\n" + script + "\n";
  test::WriteFileBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
  const int rc = test::RunCommand("bash " + test::Quoted(file) + " > " + test::Quoted(out) + " 2> " + test::Quoted(err));
  return {rc, test::ReadFileText(out), test::ReadFileText(err)};
}

std::vector<fs::path> Temporaries(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().rfind(".qvsave-", 0) == 0) found.push_back(e.path());
  return found;
}

class BatchToolSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir / "src";
    fs::create_directories(src);
    ASSERT_EQ(test::RunCommand("convert -size 1600x1200 -seed 3 plasma: -quality 95 " + test::Quoted(src / "p00.jpg")), 0);
    for (int i = 1; i < 16; ++i) fs::copy_file(src / "p00.jpg", src / ((i < 10 ? "p0" : "p") + std::to_string(i) + ".jpg"));
  }
  test::TempDir dir;
  fs::path src;
};

TEST_F(BatchToolSafety, StopSignalsEndTheRunWithWholePhotosOnly) {
  struct Case {
    const char* signal;
    int rc;
  };
  for (const Case c : {Case{"INT", 130}, Case{"TERM", 143}, Case{"HUP", 129}}) {
    SCOPED_TRACE(c.signal);
    const fs::path out = dir / "out";
    fs::remove_all(out);
    // The signal comes once the first photo is written, while the others are being converted.
    const Result r = Shell(dir, "\"$QB\" -j 2 " + test::Quoted(src) + " " + test::Quoted(out) + " & pid=$!\n" +
                                    "until ls " + test::Quoted(out) + "/*.jpg >/dev/null 2>&1; do sleep 0.01; done\n" +
                                    "kill -" + c.signal + " $pid; wait $pid");
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_TRUE(Temporaries(out).empty());
    int written = 0;
    for (const auto& e : fs::directory_iterator(out)) {
      ++written;
      // Every file there is a whole JPEG: it ends with the end-of-image marker.
      const auto bytes = test::ReadFileBytes(e.path());
      ASSERT_GE(bytes.size(), 2u);
      EXPECT_EQ(bytes[bytes.size() - 2], 0xFF) << e.path();
      EXPECT_EQ(bytes.back(), 0xD9) << e.path();
    }
    EXPECT_GE(written, 1);
    EXPECT_LT(written, 16);
  }
}

TEST_F(BatchToolSafety, AWriteOverTheFileSizeLimitIsANamedError) {
  const fs::path out = dir / "out";
  const Result r = Shell(dir, "ulimit -f 16; \"$QB\" -j 1 -s 100% " + test::Quoted(src) + " " + test::Quoted(out));
  EXPECT_EQ(r.rc, 3) << r.err;
  EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("p00.jpg"), std::string::npos) << r.err;
  EXPECT_TRUE(Temporaries(out).empty());
  EXPECT_FALSE(fs::exists(out / "p00.jpg"));
}

TEST_F(BatchToolSafety, ARunThatCannotTakeTheFolderLockRefusesAtOnce) {
  const auto before = test::ReadFileBytes(src / "p00.jpg");
  sys::FolderLock other = sys::FolderLock::TryTake(src, sys::FolderLock::Mode::Shared);
  ASSERT_TRUE(other.Held());
  const Result r = Shell(dir, "\"$QB\" " + test::Quoted(src) + " " + test::Quoted(src));
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find(src.string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("lock"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadFileBytes(src / "p00.jpg"), before);
}

TEST_F(BatchToolSafety, AnUnreadableSubfolderIsNamedAndSetsTheExitCode) {
  for (int i = 2; i < 16; ++i) fs::remove(src / ((i < 10 ? "p0" : "p") + std::to_string(i) + ".jpg"));
  fs::create_directories(src / "locked");
  fs::copy_file(src / "p00.jpg", src / "locked" / "hidden.jpg");
  // root reads every folder: the tool then runs as nobody, in a tree everybody may enter.
  std::string as;
  if (::geteuid() == 0) {
    if (test::RunCommand("command -v setpriv > /dev/null") != 0) GTEST_SKIP() << "running as root without setpriv";
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    ASSERT_EQ(test::RunCommand("chmod -R a+rwX " + test::Quoted(dir.path())), 0);
  }
  fs::permissions(src / "locked", fs::perms::none);
  const fs::path out = dir / "out";
  const Result r = Shell(dir, as + "\"$QB\" -r --quiet " + test::Quoted(src) + " " + test::Quoted(out));
  fs::permissions(src / "locked", fs::perms::owner_all);
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_NE(r.err.find((src / "locked").string()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(out / "p00.jpg"));
  EXPECT_TRUE(fs::exists(out / "p01.jpg"));
}

// Fax pages whose headers promise gigabytes in a few kilobytes are skipped with the figures, at once,
// while the rest of their folder converts.
TEST_F(BatchToolSafety, PhotosOverTheMemoryLimitAreSkippedWithTheirFigures) {
  for (int i = 2; i < 16; ++i) fs::remove(src / ((i < 10 ? "p0" : "p") + std::to_string(i) + ".jpg"));
  const auto huge = test::AllWhiteG4Tiff(65536, 65536);
  const auto tall = test::AllWhiteG4Tiff(8000, 300000);
  EXPECT_LE(huge.size(), 70000u);
  test::WriteFileBytes(src / "huge.tif", huge);
  test::WriteFileBytes(src / "tall.tif", tall);
  const fs::path out = dir / "out";
  const auto started = std::chrono::steady_clock::now();
  const Result r = Shell(dir, "\"$QB\" -j 2 --quiet --max-memory 256M " + test::Quoted(src) + " " + test::Quoted(out));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_LT(seconds, 5.0);
  for (const char* name : {"huge.tif", "tall.tif"}) {
    const size_t at = r.err.find((src / name).string());
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find("needs "), std::string::npos) << line;
    EXPECT_NE(line.find("limit 256 MB"), std::string::npos) << line;
  }
  EXPECT_TRUE(fs::exists(out / "p00.jpg"));
  EXPECT_TRUE(fs::exists(out / "p01.jpg"));
  EXPECT_FALSE(fs::exists(out / "huge.jpg"));
  const Result bad = Shell(dir, "\"$QB\" --max-memory lots " + test::Quoted(src) + " " + test::Quoted(out));
  EXPECT_EQ(bad.rc, 2);
}

}  // namespace
}  // namespace qv
