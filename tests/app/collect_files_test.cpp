// The folder walk: order, hidden entries, dot folders, kinds of files, links and depth.
#include "app/core/collect_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

std::vector<std::string> Relative(const std::vector<std::string>& files, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.substr(root.string().size() + 1));
  return out;
}

TEST(CollectFiles, DepthFirstInNameOrder) {
  test::TempDir dir;
  const fs::path r = dir.path();
  for (const char* f : {"b.jpg", "a.txt", "sub/z.bmp", "sub/deeper/y.tif", "sub/c.jpg", ".hidden.jpg",
                        ".cache/skipped.jpg", "zz/last.jpg"})
    Touch(r / f);
  ::mkfifo((r / "pipe.jpg").c_str(), 0600);  // would block a reader forever
  fs::create_directory_symlink(r, r / "sub" / "loop");    // a link back to a folder being walked
  fs::create_symlink(r / "b.jpg", r / "link.jpg");         // a link to a photo is a photo

  const std::string root = r.string() + "/";
  EXPECT_EQ(Relative(CollectFiles(root, "*.*", true), r),
            (std::vector<std::string>{".hidden.jpg", "a.txt", "b.jpg", "link.jpg", "sub/c.jpg", "sub/deeper/y.tif",
                                      "sub/z.bmp", "zz/last.jpg"}));
  EXPECT_EQ(Relative(CollectFiles(root, "*.*", false), r),
            (std::vector<std::string>{".hidden.jpg", "a.txt", "b.jpg", "link.jpg"}));
  EXPECT_EQ(Relative(CollectFiles(root, "*.jpg", false), r),
            (std::vector<std::string>{".hidden.jpg", "b.jpg", "link.jpg"}));
}

TEST(CollectFiles, StopsNinetyNineLevelsBelowTheSource) {
  test::TempDir dir;
  fs::path p = dir.path();
  for (int level = 1; level <= 101; ++level) {
    Touch(p / "f.jpg");
    p /= "d";
  }
  const auto files = CollectFiles(dir.path().string() + "/", "*.*", true);
  // The source folder and 99 folders below it: 100 files; the ones at 100 and 101 levels down are
  // out of reach.
  EXPECT_EQ(files.size(), 100u);
}

// A Stop pressed while a large tree is walked must end the walk; what was found by then is no
// full list, and an unset flag must change nothing.
TEST(CollectFiles, EndsTheWalkOnceTheCancelFlagIsSet) {
  test::TempDir dir;
  const fs::path r = dir.path();
  for (const char* f : {"a.jpg", "sub/b.jpg", "sub/deeper/c.jpg", "unreadable/d.jpg"}) Touch(r / f);
  ::chmod((r / "unreadable").c_str(), 0);  // a problem the walk would note if it went there
  const std::string root = r.string() + "/";

  std::atomic<bool> cancel{false};
  std::vector<TWalkProblem> problems;
  const auto all = CollectFiles(root, "*.*", true, &problems, {}, &cancel);
  const bool asRoot = ::geteuid() == 0;  // root reads the folder anyway
  EXPECT_EQ(Relative(all, r).size(), asRoot ? 4u : 3u);
  EXPECT_EQ(problems.size(), asRoot ? 0u : 1u);

  cancel = true;
  problems.clear();
  EXPECT_TRUE(CollectFiles(root, "*.*", true, &problems, {}, &cancel).empty());
  EXPECT_TRUE(problems.empty());
  ::chmod((r / "unreadable").c_str(), 0700);
}

TEST(MaskMatching, Globs) {
  EXPECT_TRUE(MatchesMask("noext", "*.*"));
  EXPECT_TRUE(MatchesMask("a.jpg", "*.jpg"));
  EXPECT_FALSE(MatchesMask("a.jpeg", "*.jpg"));
  EXPECT_TRUE(MatchesMask("img7.bmp", "img?.*"));
  EXPECT_FALSE(MatchesMask("img77.bmp", "img?.*"));
}

}  // namespace
}  // namespace qv
