// quorvane-batch in scripts and archive jobs: per-photo records, incremental and dry runs, file
// arguments and lists, shards, and the exit status of a run that cannot write its target.
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <set>

#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Result {
  int rc;
  std::string out, err;
};

Result Batch(const test::TempDir& dir, const std::string& args, const std::string& stdinText = {}) {
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt", in = dir / "stdin.txt";
  test::WriteFileBytes(in, Bytes(stdinText.begin(), stdinText.end()));
  const int rc = test::RunCommand("env LC_ALL=C " + test::Quoted(test::BinDir() / "quorvane-batch") + " " + args + " < " +
                                  test::Quoted(in) + " > " + test::Quoted(out) + " 2> " + test::Quoted(err));
  return {rc, test::ReadFileText(out), test::ReadFileText(err)};
}

std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = test::ReadFileBytes(e.path());
  return files;
}

// Each line of a JSON Lines file as "key=value" pairs, read back by Python's JSON parser: proves
// every line is valid JSON and gives the test plain strings to look at.
std::vector<std::map<std::string, std::string>> Records(const test::TempDir& dir, const fs::path& jsonl) {
  const fs::path script = dir / "read.py", out = dir / "records.txt";
  const std::string py =
      "import json, sys\n"
      "for line in open(sys.argv[1], encoding='utf-8'):\n"
      "    r = json.loads(line)\n"
      "    print('\\t'.join(f'{k}={v}' for k, v in r.items()))\n";
  test::WriteFileBytes(script, Bytes(py.begin(), py.end()));
  EXPECT_EQ(test::RunCommand("python3 " + test::Quoted(script) + " " + test::Quoted(jsonl) + " > " + test::Quoted(out)), 0) << test::ReadFileText(jsonl);
  std::vector<std::map<std::string, std::string>> records;
  std::stringstream lines(test::ReadFileText(out));
  for (std::string line; std::getline(lines, line);) {
    std::map<std::string, std::string> r;
    std::stringstream fields(line);
    for (std::string f; std::getline(fields, f, '\t');) r[f.substr(0, f.find('='))] = f.substr(f.find('=') + 1);
    records.push_back(r);
  }
  return records;
}

class BatchToolScripting : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir / "src";
    fs::create_directories(src / "sub");
    for (int i = 0; i < 6; ++i)
      Make("-size " + std::to_string(40 + i) + "x30 -seed " + std::to_string(i + 1) + " plasma:",
           src / ("p" + std::to_string(i) + ".jpg"));
    Make("-size 30x20 -seed 9 plasma: -type TrueColor", "BMP3:" + (src / "sub" / "b.bmp").string());
    // Two photos with one target: they must stay together in one shard, and the earlier, c.bmp, is
    // named as skipped (the later writes the target), so every run over them ends with status 1.
    Make("-size 30x20 -seed 10 plasma: -type TrueColor", "BMP3:" + (src / "sub" / "c.bmp").string());
    Make("-size 50x20 -seed 11 plasma:", (src / "sub" / "c.jpg").string());
  }
  void Make(const std::string& what, const fs::path& to) {
    ASSERT_EQ(test::RunCommand("convert " + what + " '" + to.string() + "'"), 0) << what;
  }
  test::TempDir dir;
  fs::path src;
};

TEST_F(BatchToolScripting, ReportHasARecordPerPhotoWithEveryKey) {
  test::WriteFileBytes(src / "broken.jpg", Bytes(300, 0x42));
  const fs::path out = dir / "out";
  const Result r = Batch(dir, "-r --quiet --report " + test::Quoted(dir / "run.jsonl") + " " + test::Quoted(src) + " " + test::Quoted(out));
  EXPECT_EQ(r.rc, 1) << r.err;
  const auto records = Records(dir, dir / "run.jsonl");
  ASSERT_EQ(records.size(), 10u);
  const std::set<std::string> keys = {"source", "target", "status", "reason", "width", "height", "out_width",
                                      "out_height", "bytes_in", "bytes_out", "quality", "ms"};
  std::map<std::string, std::map<std::string, std::string>> bySource;
  for (const auto& rec : records) {
    std::set<std::string> have;
    for (const auto& [k, v] : rec) have.insert(k);
    EXPECT_EQ(have, keys);
    bySource[fs::path(rec.at("source")).filename().string()] = rec;
  }
  const auto& p0 = bySource["p0.jpg"];
  EXPECT_EQ(p0.at("status"), "converted");
  EXPECT_EQ(p0.at("target"), (out / "p0.jpg").string());
  EXPECT_EQ(p0.at("width") + "x" + p0.at("height"), "40x30");
  EXPECT_EQ(p0.at("out_width") + "x" + p0.at("out_height"), "20x15");
  EXPECT_EQ(p0.at("bytes_out"), std::to_string(fs::file_size(out / "p0.jpg")));
  EXPECT_EQ(p0.at("quality"), "75");
  const auto& broken = bySource["broken.jpg"];
  EXPECT_EQ(broken.at("status"), "skipped");
  EXPECT_EQ(broken.at("reason"), "cannot be decoded");
  EXPECT_EQ(broken.at("bytes_out"), "0");

  // Standard output as the report: only records there, the rest on standard error.
  const Result toStdout = Batch(dir, "--quiet --report - " + test::Quoted(src / "sub") + " " + test::Quoted(dir / "out2"));
  EXPECT_EQ(toStdout.rc, 1) << toStdout.err;
  EXPECT_EQ(std::count(toStdout.out.begin(), toStdout.out.end(), '\n'), 3);
  EXPECT_EQ(toStdout.out.rfind("{\"source\":", 0), 0u) << toStdout.out;

  // --quiet: a clean run says nothing at all (a nightly job mails only what went wrong); one with
  // problems names them and sums up.
  const Result quiet = Batch(dir, "--quiet " + test::Quoted(src / "p0.jpg") + " " + test::Quoted(dir / "out3"));
  EXPECT_EQ(quiet.rc, 0) << quiet.err;
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_NE(r.err.find("broken.jpg: skipped"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("converted 8, skipped 2"), std::string::npos) << r.err;
}

TEST_F(BatchToolScripting, SkipExistingConvertsOnlyWhatChanged) {
  const fs::path out = dir / "out";
  ASSERT_EQ(Batch(dir, "-r --quiet " + test::Quoted(src) + " " + test::Quoted(out)).rc, 1);
  const auto first = Tree(out);
  Result again = Batch(dir, "-r --quiet --skip-existing " + test::Quoted(src) + " " + test::Quoted(out));
  EXPECT_EQ(again.rc, 1) << again.err;
  EXPECT_NE(again.err.find("converted 0, skipped 1, up to date 8"), std::string::npos) << again.err;
  EXPECT_EQ(Tree(out), first);
  // A source touched after its target was written is converted again; the others are not.
  ASSERT_EQ(test::RunCommand("touch -d '+1 hour' " + test::Quoted(src / "p3.jpg")), 0);
  again = Batch(dir, "-r --quiet --skip-existing --report " + test::Quoted(dir / "r.jsonl") + " " + test::Quoted(src) + " " + test::Quoted(out));
  EXPECT_NE(again.err.find("converted 1, skipped 1, up to date 7"), std::string::npos) << again.err;
  for (const auto& rec : Records(dir, dir / "r.jsonl")) {
    const auto name = fs::path(rec.at("source")).filename();
    EXPECT_EQ(rec.at("status"), name == "p3.jpg" ? "converted" : name == "c.bmp" ? "skipped" : "up-to-date");
  }
}

TEST_F(BatchToolScripting, DryRunSaysWhatItWouldDoAndWritesNothing) {
  const fs::path out = dir / "out";
  const Result r = Batch(dir, "-r --dry-run " + test::Quoted(src) + " " + test::Quoted(out));
  EXPECT_EQ(r.rc, 1) << r.err;
  EXPECT_NE(r.err.find((src / "sub" / "c.bmp").string() + ": skipped: a later photo writes the same target"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_NE(r.out.find((src / "p0.jpg").string() + " -> " + (out / "p0.jpg").string() + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find((src / "sub" / "b.bmp").string() + " -> " + (out / "sub" / "b.jpg").string() + "\n"),
            std::string::npos);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 8);

  // Records on standard output: nothing else there, and none claims a photo was converted.
  const Result records = Batch(dir, "-r --dry-run --report - " + test::Quoted(src) + " " + test::Quoted(out));
  EXPECT_EQ(records.rc, 1) << records.err;
  test::WriteFileBytes(dir / "plan.jsonl", Bytes(records.out.begin(), records.out.end()));
  std::map<std::string, int> statuses;
  for (const auto& rec : Records(dir, dir / "plan.jsonl")) ++statuses[rec.at("status")];
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"would-convert", 8}, {"skipped", 1}}));
  EXPECT_FALSE(fs::exists(out));

  // Up to date is no plan line: with --skip-existing after a run, standard output is empty.
  ASSERT_EQ(Batch(dir, "-r --quiet " + test::Quoted(src) + " " + test::Quoted(out)).rc, 1);
  const Result again = Batch(dir, "-r --dry-run --skip-existing " + test::Quoted(src) + " " + test::Quoted(out));
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("up-to-date"), std::string::npos) << again.err;
}

TEST_F(BatchToolScripting, FilesAndListsAsSources) {
  // Photos and folders as SOURCE arguments, each mapped relative to its own root.
  const fs::path out = dir / "out";
  Result r = Batch(dir, "--quiet " + test::Quoted(src / "p1.jpg") + " " + test::Quoted(src / "sub") + " " + test::Quoted(out));
  EXPECT_EQ(r.rc, 1) << r.err;  // c.bmp loses c.jpg to the later c.jpg
  std::set<std::string> names;
  for (const auto& [name, bytes] : Tree(out)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"p1.jpg", "b.jpg", "c.jpg"}));

  // A list on standard input: relative to SOURCE, or absolute within it; anything else is named.
  const fs::path listed = dir / "listed";
  const std::string list = "p2.jpg\n" + (src / "sub" / "b.bmp").string() + "\n\n/etc/passwd\n../outside.jpg\n";
  r = Batch(dir, "--quiet --files-from - " + test::Quoted(src) + " " + test::Quoted(listed), list);
  EXPECT_EQ(r.rc, 1) << r.err;
  names.clear();
  for (const auto& [name, bytes] : Tree(listed)) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"p2.jpg", "sub/b.jpg"}));
  EXPECT_NE(r.err.find("/etc/passwd: skipped: not a photo within the source folder"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("../outside.jpg: skipped"), std::string::npos) << r.err;
}

TEST_F(BatchToolScripting, ShardsAreDisjointCompleteAndEqualOneRun) {
  const fs::path one = dir / "one", sharded = dir / "sharded";
  ASSERT_EQ(Batch(dir, "-r --quiet " + test::Quoted(src) + " " + test::Quoted(one)).rc, 1);
  std::map<std::string, int> shardOf;
  for (int i = 0; i < 4; ++i) {
    const fs::path report = dir / ("shard" + std::to_string(i) + ".jsonl");
    const Result r = Batch(dir, "-r --quiet --shard " + std::to_string(i) + "/4 --report " + test::Quoted(report) + " " +
                                    test::Quoted(src) + " " + test::Quoted(sharded));
    ASSERT_LE(r.rc, 1) << r.err;
    for (const auto& rec : Records(dir, report)) {
      const std::string name = fs::relative(rec.at("source"), src).string();
      EXPECT_FALSE(shardOf.count(name)) << name << " is in two shards";
      shardOf[name] = i;
    }
  }
  EXPECT_EQ(shardOf.size(), 9u);
  EXPECT_EQ(shardOf["sub/c.bmp"], shardOf["sub/c.jpg"]) << "entries with one target share a shard";
  std::set<int> used;
  for (const auto& [name, i] : shardOf) used.insert(i);
  EXPECT_GE(used.size(), 2u);
  EXPECT_EQ(Tree(sharded), Tree(one));
  EXPECT_EQ(Batch(dir, "--shard 4/4 " + test::Quoted(src) + " " + test::Quoted(sharded)).rc, 2);
  EXPECT_EQ(Batch(dir, "--shard x " + test::Quoted(src) + " " + test::Quoted(sharded)).rc, 2);
}

TEST_F(BatchToolScripting, ATargetThatCannotBeWrittenEndsTheRunWithStatusThree) {
  // The first folder's photos are written, then the run meets a folder it may not write.
  const fs::path out = dir / "out";
  fs::create_directories(out / "sub");
  std::string as;
  fs::path tool = test::BinDir() / "quorvane-batch";
  if (::geteuid() == 0) {
    if (test::RunCommand("command -v setpriv > /dev/null") != 0) GTEST_SKIP() << "running as root without setpriv";
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // The build folder may lie where nobody may enter (a checkout in a private temporary folder):
    // nobody runs a copy of the tool from the test's own folder.
    fs::copy_file(tool, dir / "quorvane-batch");
    tool = dir / "quorvane-batch";
    ASSERT_EQ(test::RunCommand("chmod -R a+rwX " + test::Quoted(dir.path())), 0);
  }
  fs::permissions(out / "sub", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const fs::path out_txt = dir / "o.txt", err_txt = dir / "e.txt";
  const int rc = test::RunCommand(as + "env LC_ALL=C " + test::Quoted(tool) + " -r -j 1 --quiet " +
                                  test::Quoted(src) + " " + test::Quoted(out) + " > " + test::Quoted(out_txt) + " 2> " + test::Quoted(err_txt));
  EXPECT_EQ(rc, 3) << test::ReadFileText(err_txt);
  EXPECT_NE(test::ReadFileText(err_txt).find("error: "), std::string::npos);
  EXPECT_TRUE(fs::exists(out / "p0.jpg"));
}

}  // namespace
}  // namespace qv
