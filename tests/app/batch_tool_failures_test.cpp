// What one photo's failure does to a quorvane-batch run: a photo that cannot be read or written is
// skipped and named while the rest converts; only what the run writes (its target, its report) ends
// it. And the single-photo command, which runs through the same driver.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "sys/file_lock.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct Result {
  int rc;
  std::string out, err;
};

// Runs a shell script in which $QB is the batch tool and $AS runs a command as a user without root
// (empty when the tests do not run as root).
Result Shell(const test::TempDir& dir, const std::string& script, const fs::path& tool) {
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt", file = dir / "script.sh";
  std::string as;
  if (::geteuid() == 0) as = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  const std::string text =
      "QB=" + test::Quoted(tool) + "\nAS='" + as + "'\nexport LC_ALL=C\ncd " + test::Quoted(dir.path()) + "\n" + script + "\n";
  test::WriteFileBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
  const int rc = test::RunCommand("bash " + test::Quoted(file) + " > " + test::Quoted(out) + " 2> " + test::Quoted(err));
  return {rc, test::ReadFileText(out), test::ReadFileText(err)};
}

void Make(const std::string& args, const fs::path& to) {
  fs::create_directories(to.parent_path());
  ASSERT_EQ(test::RunCommand("convert " + args + " " + test::Quoted(to)), 0) << to;
}

class BatchToolFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir / "s";
    for (int i = 0; i < 8; ++i) Make("-size 64x48 -seed " + std::to_string(i + 1) + " plasma:", src / ("p" + std::to_string(i) + ".jpg"));
    tool = test::BinDir() / "quorvane-batch";
  }
  // For runs as a user without root: a copy of the tool in a folder everybody may enter (the build
  // folder may be private), and the test folder open to all. False when that user cannot be had.
  bool AsUnprivileged() {
    if (::geteuid() != 0) return true;
    if (test::RunCommand("command -v setpriv > /dev/null") != 0) return false;
    fs::copy_file(tool, dir / "quorvane-batch", fs::copy_options::overwrite_existing);
    tool = dir / "quorvane-batch";
    return test::RunCommand("chmod -R a+rwX " + test::Quoted(dir.path())) == 0;
  }
  Result Run(const std::string& script) { return Shell(dir, script, tool); }
  test::TempDir dir;
  fs::path src, tool;
};

TEST_F(BatchToolFailures, APhotoThatCannotBeOpenedIsSkippedAndTheOthersConvert) {
  if (!AsUnprivileged()) GTEST_SKIP() << "running as root without setpriv";
  Make("-size 64x48 -seed 30 plasma:", src / "secret.jpg");
  // Owned by root (or by us when not root) and readable by nobody else.
  ::chmod((src / "secret.jpg").c_str(), 0600);
  if (::geteuid() != 0) ::chmod((src / "secret.jpg").c_str(), 0000);
  const auto sources = test::FileTree(src);
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(dir / "out");
    const Result r = Run("$AS \"$QB\" -j " + std::string(jobs) + " --report r.jsonl s out");
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_NE(r.err.find("s/secret.jpg: skipped: Permission denied"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("converted 8, skipped 1"), std::string::npos) << r.err;
    EXPECT_NE(test::ReadFileText(dir / "r.jsonl").find("\"source\":\"s/secret.jpg\""), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out" / "secret.jpg"));
    EXPECT_EQ(test::FileTree(src), sources);
  }
}

// A picture the JPEG writer cannot take (a side over 65,500 pixels) is one skipped photo, named with
// the library's reason; in place, every later run says the same and converts the others.
TEST_F(BatchToolFailures, APictureTheWriterRefusesIsSkippedAndNamed) {
  // ImageMagick's policy refuses such sides; the PNG is packed by hand (8-bit grey noise, which no
  // decompression-bomb guard can take for one).
  ASSERT_EQ(test::RunCommand("python3 -c \"import os, struct, zlib, sys\n"
                             "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))\n"
                             "rows = b''.join(b'\\\\0' + os.urandom(20) for _ in range(70000))\n"
                             "sys.stdout.buffer.write(b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 20, 70000, 8, 0, 0, 0, 0))"
                             " + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))\" > " +
                             test::Quoted(src / "tall.png")),
            0);
  const auto tall = test::ReadFileBytes(src / "tall.png");
  for (const char* target : {"out", "s"}) {
    SCOPED_TRACE(target);
    const Result r = Run("\"$QB\" -j 1 -s 100% s " + std::string(target));
    EXPECT_EQ(r.rc, 1) << r.err;
    EXPECT_NE(r.err.find("s/tall.png: skipped: could not be converted (Maximum supported image dimension is 65500 pixels)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("converted 8, skipped 1"), std::string::npos) << r.err;
    EXPECT_TRUE(test::SaveTemporaries(dir / target).empty());
  }
  EXPECT_EQ(test::ReadFileBytes(src / "tall.png"), tall);
}

TEST_F(BatchToolFailures, AReportThatCannotBeWrittenEndsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Result r = Run("\"$QB\" -j 1 --report /dev/full s out");
  EXPECT_EQ(r.rc, 3) << r.err;
  EXPECT_NE(r.err.find("quorvane-batch: /dev/full: error: the report cannot be written (No space left on device)"),
            std::string::npos)
      << r.err;
  // The photo whose record failed was written; the run stopped after it.
  EXPECT_TRUE(fs::exists(dir / "out" / "p0.jpg"));
  EXPECT_FALSE(fs::exists(dir / "out" / "p7.jpg"));
}

// A target folder this process may write but not open for its lock (mode 0733, owned by another
// user) cannot be shared safely with another run: refused with the system's reason, nothing written.
TEST_F(BatchToolFailures, ATargetThatCannotBeLockedIsRefused) {
  if (!AsUnprivileged()) GTEST_SKIP() << "running as root without setpriv";
  if (::geteuid() != 0) GTEST_SKIP() << "needs a folder owned by another user";
  fs::create_directories(dir / "drop");
  ::chmod((dir / "drop").c_str(), 0733);
  const Result r = Run("$AS \"$QB\" s drop");
  EXPECT_EQ(r.rc, 2) << r.err;
  EXPECT_NE(r.err.find("drop/: the folder cannot be locked (" + fs::canonical(dir / "drop").string() + ": Permission denied)"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_empty(dir / "drop"));
}

// An in-place run replaces every photo below its folder: a run on a folder inside it, or around
// it, must not go on beside it, whichever started first.
TEST_F(BatchToolFailures, NestedInPlaceRunsAreRefusedInEitherOrder) {
  fs::create_directories(src / "sub");
  for (int i = 0; i < 2; ++i) fs::copy_file(src / ("p" + std::to_string(i) + ".jpg"), src / "sub" / ("q" + std::to_string(i) + ".jpg"));
  const auto before = test::ReadFileBytes(src / "sub" / "q0.jpg");
  struct Case {
    const char* held;  // the folder another in-place run holds
    const char* run;   // the folder this run converts in place
  };
  for (const Case c : {Case{"s", "s/sub"}, Case{"s/sub", "s"}}) {
    SCOPED_TRACE(c.run);
    const sys::TreeLock other = sys::TreeLock::TryTake(dir / c.held, sys::FolderLock::Mode::Exclusive);
    ASSERT_TRUE(other.Held());
    const Result r = Run("\"$QB\" -r " + std::string(c.run) + " " + c.run);
    EXPECT_EQ(r.rc, 2) << r.err;
    EXPECT_NE(r.err.find("another run is writing"), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadFileBytes(src / "sub" / "q0.jpg"), before);
  }
  // Once the other run is gone, both go ahead.
  EXPECT_EQ(Run("\"$QB\" -r s/sub s/sub && \"$QB\" -r s s").rc, 0);
}

// A journal left empty (a crash before its first write) is no run to take up: it is set aside with a
// word, the run converts, and neither it nor the set-aside copy counts as a file of the folder.
TEST_F(BatchToolFailures, AnEmptyJournalIsSetAsideAndTheRunGoesOn) {
  test::WriteFileBytes(src / ".quorvane-journal", std::vector<uint8_t>{});
  const Result r = Run("\"$QB\" s s");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find(".quorvane-journal.damaged-"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("converted 8, skipped 0, "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("not photos"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(src / ".quorvane-journal"));
}

TEST_F(BatchToolFailures, TheSinglePhotoCommandRunsThroughTheDriver) {
  const fs::path photo = src / "p0.jpg";
  const std::string resized = (src / "Resized p0.jpg").string();
  const auto original = test::ReadFileBytes(photo);
  // Converted: the written file's name on standard output, a record, exit 0.
  Result r = Run("\"$QB\" --single s/p0.jpg --report r.jsonl");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "s/Resized p0.jpg\n");
  EXPECT_NE(test::ReadFileText(dir / "r.jsonl").find("\"status\":\"converted\""), std::string::npos);
  fs::remove(resized);
  // A dry run writes nothing.
  r = Run("\"$QB\" --single s/p0.jpg --dry-run");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "s/p0.jpg -> s/Resized p0.jpg\n");
  EXPECT_FALSE(fs::exists(resized));
  // Options that choose photos of a folder are refused by name.
  for (const char* option : {"--shard 0/2", "-r", "--files-from r.jsonl"}) {
    SCOPED_TRACE(option);
    r = Run("\"$QB\" --single s/p0.jpg " + std::string(option));
    EXPECT_EQ(r.rc, 2);
    const std::string name = std::string(option).substr(0, std::string(option).find(' '));
    EXPECT_NE(r.err.find(name == "-r" ? "--recursive" : name), std::string::npos) << r.err;
  }
  // --skip-existing: a fresh output is left alone.
  r = Run("\"$QB\" --single s/p0.jpg && \"$QB\" --single s/p0.jpg --skip-existing --verbose");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("up-to-date"), std::string::npos) << r.err;
  // A truncated JPEG is converted as far as it goes and named as damaged.
  const auto bytes = test::ReadFileBytes(photo);
  test::WriteFileBytes(src / "cut.jpg", std::span(bytes).first(bytes.size() / 2));
  r = Run("\"$QB\" --single s/cut.jpg");
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_NE(r.err.find("s/cut.jpg: damaged"), std::string::npos) << r.err;
  // No run touched the photos it was given.
  EXPECT_EQ(test::ReadFileBytes(photo), original);
  EXPECT_EQ(test::ReadFileBytes(src / "cut.jpg").size(), bytes.size() / 2);
}

TEST_F(BatchToolFailures, TheSinglePhotoCommandStoppedLeavesNoTemporary) {
  Make("-size 6000x4000 gradient:red-blue -quality 95", src / "big.jpg");
  // SIGTERM once the save's temporary exists: the run ends as stopped, leaving nothing half-written.
  const Result r = Run("\"$QB\" --single s/big.jpg -s 100% & pid=$!\n"
                       "for i in $(seq 1 2000); do ls s/.qvsave-* >/dev/null 2>&1 && break; sleep 0.005; done\n"
                       "kill -TERM $pid; wait $pid");
  EXPECT_EQ(r.rc, 143) << r.err;
  EXPECT_TRUE(test::SaveTemporaries(src).empty());
  // Stopped within the save, the photo is abandoned; stopped in its last moment, it is whole.
  if (fs::exists(src / "Resized big.jpg")) {
    const auto bytes = test::ReadFileBytes(src / "Resized big.jpg");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes.back(), 0xD9);
  }
}

}  // namespace
}  // namespace qv
