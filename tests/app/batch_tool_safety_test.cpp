// quorvane-batch when a run is interrupted, a write fails, another run holds the folder, or part of
// the tree cannot be read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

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
    EXPECT_TRUE(test::SaveTemporaries(out).empty());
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
  EXPECT_TRUE(test::SaveTemporaries(out).empty());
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

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

// Runs the tool as nobody when the tests run as root (root reads every file, and so hides what a
// file's mode exposes): a copy of the tool in the test's folder, the whole folder open to nobody.
// Returns the prefix that runs a command as nobody, or nothing when that cannot be done.
std::optional<std::string> AsNobody(const test::TempDir& dir) {
  if (::geteuid() != 0) return "";
  if (test::RunCommand("command -v setpriv > /dev/null") != 0) return std::nullopt;
  fs::copy_file(test::BinDir() / "quorvane-batch", dir / "quorvane-batch", fs::copy_options::overwrite_existing);
  if (test::RunCommand("chmod -R a+rwX " + test::Quoted(dir.path()) + " && chmod a+rx " + test::Quoted(dir / "quorvane-batch")) != 0)
    return std::nullopt;
  return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
}

// A new file takes the mode of the photo it was converted from, less the umask; a replaced file
// keeps its own mode, whatever the umask.
TEST_F(BatchToolSafety, NewFilesTakeThePhotosModeAndReplacedFilesKeepTheirs) {
  struct Case {
    const char* name;
    unsigned source, umask;
    bool inPlace;
    unsigned existing;  // the mode of a target file already there, 0: none
    unsigned want;
  } cases[] = {
      {"in place, a private PNG gives a private JPEG", 0600, 022, true, 0, 0600},
      {"in place, a group-readable PNG", 0640, 022, true, 0, 0640},
      {"into a target, a private PNG", 0600, 002, false, 0, 0600},
      {"the umask still applies to a new file", 0644, 077, false, 0, 0600},
      {"a replaced 0640 file keeps 0640 under umask 077", 0644, 077, false, 0640, 0640},
      {"a replaced private file stays private", 0644, 022, false, 0600, 0600},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path from = dir / ("from" + std::to_string(n)), to = c.inPlace ? from : dir / ("to" + std::to_string(n));
    ++n;
    fs::create_directories(from);
    fs::create_directories(to);
    ASSERT_EQ(test::RunCommand("convert -size 40x30 -seed 5 plasma: " + test::Quoted(from / "n1.png")), 0);
    ASSERT_EQ(::chmod((from / "n1.png").c_str(), c.source), 0);
    if (c.existing) {
      fs::copy_file(src / "p00.jpg", to / "n1.jpg");
      ASSERT_EQ(::chmod((to / "n1.jpg").c_str(), c.existing), 0);
    }
    char mask[8];
    std::snprintf(mask, sizeof mask, "%03o", c.umask);
    const Result r = Shell(dir, std::string("umask ") + mask + "; \"$QB\" --quiet " + test::Quoted(from) + " " + test::Quoted(to));
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(ModeOf(to / "n1.jpg"), c.want);
  }
}

// The run is killed while it writes a private photo: what it leaves behind (the temporary of the
// photo in hand, finished photos) is as private as the photo.
TEST_F(BatchToolSafety, AKilledSaveOfAPrivatePhotoLeavesNothingOthersMayRead) {
  for (int i = 0; i < 16; ++i) fs::remove(src / ((i < 10 ? "p0" : "p") + std::to_string(i) + ".jpg"));
  // Noise at full size: a slow save, so that the kill finds a temporary being written.
  ASSERT_EQ(test::RunCommand("convert -size 3000x2000 xc:gray -seed 1 +noise Random -quality 95 " + test::Quoted(src / "a.jpg")), 0);
  fs::copy_file(src / "a.jpg", src / "b.jpg");
  fs::copy_file(src / "a.jpg", src / "c.jpg");
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const auto as = AsNobody(dir);
  if (!as) GTEST_SKIP() << "running as root without setpriv";
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) ASSERT_EQ(::chmod((src / name).c_str(), 0600), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(test::RunCommand("chown -R 65534:65534 " + test::Quoted(src)), 0);
  }
  const std::string tool = ::geteuid() == 0 ? test::Quoted(dir / "quorvane-batch") : "\"$QB\"";
  // Killed as soon as a temporary appears; status 9 when the run ended before one was seen.
  const Result r = Shell(dir, "umask 022; " + *as + tool + " -j 1 -s 100% -q 100 " + test::Quoted(src) + " " +
                                  test::Quoted(out) + " & pid=$!\n" +
                                  "until ls " + test::Quoted(out) + "/.qvsave-* >/dev/null 2>&1; do\n"
                                  "  kill -0 $pid 2>/dev/null || exit 9; sleep 0.005\ndone\n"
                                  "kill -KILL $pid; wait $pid");
  ASSERT_EQ(r.rc, 128 + 9) << r.err;
  ASSERT_FALSE(test::SaveTemporaries(out).empty()) << "the kill left the temporary it was writing";
  for (const auto& e : fs::recursive_directory_iterator(out))
    EXPECT_EQ(ModeOf(e.path()) & 077, 0u) << e.path() << " mode " << std::oct << ModeOf(e.path());
}

// A file of another owner and group is replaced by a user who may write it but cannot give the new
// file that group: the new file has the user's group, and the group bits meant for the old group
// are not handed to it.
TEST_F(BatchToolSafety, AReplacedFileWhoseGroupCannotBeKeptLosesItsGroupBits) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another owner";
  for (int i = 1; i < 16; ++i) fs::remove(src / ((i < 10 ? "p0" : "p") + std::to_string(i) + ".jpg"));
  const fs::path out = dir / "out";
  fs::create_directories(out);
  fs::copy_file(src / "p00.jpg", out / "p00.jpg");
  const auto as = AsNobody(dir);
  if (!as) GTEST_SKIP() << "running as root without setpriv";
  // root's file, which nobody may write through the others' bits.
  ASSERT_EQ(::chown((out / "p00.jpg").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod((out / "p00.jpg").c_str(), 0646), 0);
  const Result r = Shell(dir, *as + test::Quoted(dir / "quorvane-batch") + " --quiet " + test::Quoted(src) + " " + test::Quoted(out));
  ASSERT_EQ(r.rc, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat((out / "p00.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 65534u) << "replaced by nobody's own file";
  EXPECT_EQ(st.st_mode & 07777, 0606u);
}

}  // namespace
}  // namespace qv
