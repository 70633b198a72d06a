// quorvane-batch never loses or replaces a photo through the way its paths are written: any spelling
// of a folder sends every photo where the plain absolute spelling does, photos whose outputs collide
// never replace one another, and a target inside its source is never walked.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<uint8_t>>;

struct Result {
  int rc;
  std::string out, err;
};

// Runs a shell script in `cwd` in which $QB is the batch tool.
Result Shell(const test::TempDir& dir, const fs::path& cwd, const std::string& script) {
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt", file = dir / "script.sh";
  const std::string text = "cd " + test::Quoted(cwd) + " || exit 99\nQB=" + test::Quoted(test::BinDir() / "quorvane-batch") +
                           "\nexport LC_ALL=C\n" + script + "\n";
  test::WriteFileBytes(file, std::vector<uint8_t>(text.begin(), text.end()));
  const int rc = test::RunCommand("bash " + test::Quoted(file) + " > " + test::Quoted(out) + " 2> " + test::Quoted(err));
  return {rc, test::ReadFileText(out), test::ReadFileText(err)};
}

void Make(const std::string& args, const fs::path& to) {
  fs::create_directories(to.parent_path());
  ASSERT_EQ(test::RunCommand("convert " + args + " " + test::Quoted(to)), 0) << to;
}

// The names whose bytes differ between two trees (or that only one has).
std::set<std::string> Changed(const Files& before, const Files& after) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : before)
    if (!after.count(name) || after.at(name) != bytes) names.insert(name);
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) names.insert(name);
  return names;
}

// p/b/x.jpg and p/aab/x.jpg share a name in folders whose names share a start: the fault this guards
// against cut the target at the length of a differently written root and sent one onto the other.
class BatchToolPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    master = dir / "master";
    Make("-size 100x70 -seed 1 plasma:", master / "b" / "x.jpg");
    Make("-size 80x60 -seed 2 plasma:", master / "aab" / "x.jpg");
    Make("-size 60x40 -seed 3 plasma:", master / "top.jpg");
    Make("-size 50x30 -seed 4 plasma:", master / "other.png");
    test::WriteFileBytes(master / "notes.txt", std::vector<uint8_t>{'h', 'i'});
    fs::create_directories(dir / "y");
  }
  test::TempDir dir;
  fs::path master;
};

TEST_F(BatchToolPaths, EverySpellingOfTheFoldersWritesWhatTheAbsoluteOneWrites) {
  struct Spelling {
    const char* name;
    const char* cwd;     // below the test folder
    const char* source;  // how the folder x/p is written from there
  };
  const Spelling spellings[] = {
      {"absolute", "", nullptr}, {"./p", "x", "./p"},        {"p/", "x", "p/"},
      {"p//", "x", "p//"},       {"../x/p", "y", "../x/p"}, {"link/p", "", "link/p"},
      {". inside", "x/p", "."},
  };
  struct Mode {
    const char* name;
    bool inPlace;
    int list;  // 0 walk, 1 --files-from relative, 2 --files-from absolute
  };
  const Mode modes[] = {{"walk in place", true, 0},     {"walk", false, 0},
                        {"list in place", true, 1},     {"list", false, 1},
                        {"abs list in place", true, 2}, {"abs list", false, 2}};
  fs::create_directory_symlink(dir / "x", dir / "link");
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    Files reference;
    for (const Spelling& s : spellings) {
      SCOPED_TRACE(s.name);
      fs::remove_all(dir / "x");
      fs::remove_all(dir / "out");
      fs::create_directories(dir / "x");
      fs::copy(master, dir / "x" / "p", fs::copy_options::recursive);
      const fs::path p = dir / "x" / "p";
      const std::string source = s.source ? s.source : p.string();
      std::string args = "-r -s 50% ";
      if (mode.list) {
        const std::string prefix = mode.list == 2 ? p.string() + "/" : "";
        const std::string list = prefix + "aab/x.jpg\n" + prefix + "top.jpg\n";
        test::WriteFileBytes(dir / "list.txt", std::vector<uint8_t>(list.begin(), list.end()));
        args += "--files-from " + test::Quoted(dir / "list.txt") + " ";
      }
      const std::string target = mode.inPlace ? source : (dir / "out").string();
      const Result r = Shell(dir, dir / s.cwd, "\"$QB\" " + args + "'" + source + "' '" + target + "'");
      EXPECT_EQ(r.rc, 0) << r.err;
      // Every file of the source and the target, as bytes: the same for every spelling.
      Files now = test::FileTree(p);
      for (auto& [name, bytes] : test::FileTree(dir / "out")) now["out/" + name] = std::move(bytes);
      if (!s.source) {
        reference = now;
        // The reference itself converts exactly the photos it was given.
        std::set<std::string> expected = mode.list ? std::set<std::string>{"aab/x.jpg", "top.jpg"}
                                                   : std::set<std::string>{"aab/x.jpg", "b/x.jpg", "other.jpg", "top.jpg"};
        if (!mode.inPlace) {
          std::set<std::string> out;
          for (const auto& name : expected) out.insert("out/" + name);
          expected = out;
        }
        EXPECT_EQ(Changed(test::FileTree(master), now), expected);
      } else {
        EXPECT_EQ(Changed(reference, now), std::set<std::string>{});
      }
    }
  }
}

TEST_F(BatchToolPaths, AListedFileOutsideTheSourceIsNamedAndSkipped) {
  fs::copy(master, dir / "p", fs::copy_options::recursive);
  Make("-size 40x30 -seed 5 plasma:", dir / "elsewhere.jpg");
  const std::string list = "../elsewhere.jpg\n" + (dir / "elsewhere.jpg").string() + "\ntop.jpg\n";
  test::WriteFileBytes(dir / "list.txt", std::vector<uint8_t>(list.begin(), list.end()));
  const Files before = test::FileTree(dir.path());
  const Result r = Shell(dir, dir.path(), "\"$QB\" --files-from list.txt p p");
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_NE(r.err.find("../elsewhere.jpg: skipped: not a photo within the source folder"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find((dir / "elsewhere.jpg").string() + ": skipped"), std::string::npos) << r.err;
  Files after = test::FileTree(dir.path());
  after.erase("stdout.txt"), after.erase("stderr.txt"), after.erase("script.sh");
  EXPECT_EQ(Changed(before, after), std::set<std::string>{"p/top.jpg"});
}

// Photos that map to one output. In place, the photo whose own name is the output keeps it and the
// others are skipped and named, so no original is ever replaced by another photo's picture; into a
// separate folder the later photo writes it (as the window always did) and the earlier ones are
// named. The same holds for any --jobs, with --skip-existing, and across shards.
TEST_F(BatchToolPaths, CollidingPhotosNeverReplaceAnOriginalAndTheLosersAreNamed) {
  if (test::RunCommand("command -v heif-enc > /dev/null") != 0) GTEST_SKIP() << "heif-enc missing";
  const fs::path c = dir / "c";
  Make("-size 90x60 -seed 11 plasma:", c / "a.jpg");
  Make("-size 64x48 -seed 12 plasma:", c / "a.png");
  Make("-size 70x50 -seed 13 plasma:", c / "b.jpg");
  Make("-size 72x52 -seed 14 plasma:", c / "b.jpeg");
  Make("-size 66x44 -seed 15 plasma:", c / "IMG.JPG");
  Make("-size 60x80 -seed 16 plasma:", dir / "heic.png");
  ASSERT_EQ(test::RunCommand("heif-enc -q 90 " + test::Quoted(dir / "heic.png") + " -o " + test::Quoted(c / "IMG.HEIC") +
                             " > /dev/null 2>&1"),
            0);
  ASSERT_EQ(test::RunCommand("convert -size 40x30 -seed 17 plasma: -type TrueColor 'BMP3:" + (c / "c.bmp").string() + "'"), 0);
  Make("-size 30x40 -seed 18 plasma: -compress lzw", c / "c.tif");
  Make("-size 50x50 -seed 19 plasma:", c / "d.jpg");  // no partner: converted in every run
  const Files original = test::FileTree(c);

  struct Run {
    const char* flags;
    bool inPlace;
  };
  // --skip-existing on an empty target: decided after each output's writer is known, it must not let
  // an earlier photo's fresh output pass for the later photo's.
  const Run runs[] = {{"-j 1", true}, {"-j 2", true}, {"-j 1", false}, {"-j 2", false}, {"-j 2 --skip-existing", false}};
  // In place: the owners a.jpg, b.jpg and d.jpg are reduced from themselves; IMG.JPG and IMG.HEIC
  // both write IMG.jpg (a new name: case counts), so the later, IMG.JPG, writes it; c.bmp and c.tif
  // both write c.jpg, which nothing owns: c.tif, the later, writes it. Into a separate folder the
  // later photo of each pair writes its output.
  const std::set<std::string> changedInPlace = {"a.jpg", "b.jpg", "IMG.jpg", "c.jpg", "d.jpg"};
  const std::set<std::string> losersInPlace = {"a.png", "b.jpeg", "IMG.HEIC", "c.bmp"};
  const std::set<std::string> losersInto = {"a.jpg", "b.jpeg", "IMG.HEIC", "c.bmp"};
  Files inPlaceResult, targetResult;
  const fs::path work = dir / "work", out = dir / "out";
  for (const Run& run : runs) {
    SCOPED_TRACE(std::string(run.flags) + (run.inPlace ? " in place" : " into out"));
    fs::remove_all(work);
    fs::remove_all(out);
    fs::copy(c, work);
    const fs::path target = run.inPlace ? work : out;
    const Result r = Shell(dir, dir.path(), "\"$QB\" -s 50% " + std::string(run.flags) + " --report report.jsonl " +
                                         test::Quoted(work) + " " + test::Quoted(target));
    EXPECT_EQ(r.rc, 1) << r.err;
    const std::string report = test::ReadFileText(dir / "report.jsonl");
    for (const std::string& loser : run.inPlace ? losersInPlace : losersInto) {
      const std::string name = (work / loser).string();
      EXPECT_NE(r.err.find(name + ": skipped"), std::string::npos) << loser << "\n" << r.err;
      EXPECT_NE(report.find("\"source\":\"" + name + "\",\"target\":\"" + (target / "").string()), std::string::npos)
          << loser << "\n" << report;
    }
    if (run.inPlace) {
      EXPECT_NE(r.err.find((work / "a.png").string() + ": skipped: would replace " + (work / "a.jpg").string() +
                           ", another photo"),
                std::string::npos)
          << r.err;
      const Files now = test::FileTree(work);
      // Only the owners changed, by their own conversion; every other source is as it was.
      EXPECT_EQ(Changed(original, now), changedInPlace);
      if (inPlaceResult.empty()) inPlaceResult = now;
      EXPECT_EQ(now, inPlaceResult);
    } else {
      EXPECT_EQ(test::FileTree(work), original);
      const Files now = test::FileTree(out);
      std::set<std::string> names;
      for (const auto& [name, bytes] : now) names.insert(name);
      EXPECT_EQ(names, (std::set<std::string>{"a.jpg", "b.jpg", "IMG.jpg", "c.jpg", "d.jpg"}));
      if (targetResult.empty()) targetResult = now;
      EXPECT_EQ(now, targetResult);
    }
  }
  // Again with --skip-existing over the filled target: the winners are up to date, the losers named
  // again, and nothing changes.
  const Result again = Shell(dir, dir.path(), "\"$QB\" -s 50% --skip-existing " + test::Quoted(work) + " " + test::Quoted(out));
  EXPECT_EQ(again.rc, 1) << again.err;
  EXPECT_NE(again.err.find("converted 0, skipped 4, up to date 5"), std::string::npos) << again.err;
  EXPECT_EQ(test::FileTree(out), targetResult);
  // Shards of the separate-target run together write what one run writes.
  const fs::path sharded = dir / "sharded";
  for (int i = 0; i < 4; ++i) {
    const Result r = Shell(dir, dir.path(), "\"$QB\" -s 50% --shard " + std::to_string(i) + "/4 " + test::Quoted(c) + " " +
                                         test::Quoted(sharded));
    EXPECT_LE(r.rc, 1) << r.err;
  }
  EXPECT_EQ(test::FileTree(sharded), targetResult);
  EXPECT_EQ(test::FileTree(c), original);
}

// A target inside its source is never walked: a second run converts the same photos into the same
// files, not the first run's outputs into a folder below.
TEST_F(BatchToolPaths, ATargetInsideTheSourceIsNotConvertedAgain) {
  const fs::path nest = dir / "nest";
  fs::copy(master, nest, fs::copy_options::recursive);
  const Files sources = test::FileTree(nest);
  Files first;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const Result r = Shell(dir, dir.path(), "\"$QB\" -r -s 50% nest nest/small");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("converted 4, skipped 0"), std::string::npos) << r.err;
    const Files now = test::FileTree(nest / "small");
    EXPECT_EQ(now.size(), 4u);
    EXPECT_FALSE(fs::exists(nest / "small" / "small"));
    if (run == 0) first = now;
    EXPECT_EQ(now, first);
    // Every file of the source outside the target is as it was.
    Files rest = test::FileTree(nest);
    std::erase_if(rest, [](const auto& file) { return file.first.rfind("small/", 0) == 0; });
    EXPECT_EQ(rest, sources);
  }
}

}  // namespace
}  // namespace qv
