// The batch plan decides, from the request and the tree alone, which photo goes where and which
// photos are told instead of converted. These cases need no picture: the plan reads names only.
#include "app/core/batch_plan.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>

#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  test::WriteFileBytes(file, std::vector<uint8_t>{0});
}

// Source (shown) → what the plan does with it: "-> target (shown)" or the reason it is told.
std::map<std::string, std::string> Decisions(const TBatchPlan& plan) {
  std::map<std::string, std::string> out;
  for (const auto& group : plan.groups)
    for (size_t i : group) out[plan.entries[i].shownSource] = "-> " + plan.entries[i].shownTarget;
  for (const TPhotoOutcome& o : plan.decided) out[o.source] = ReasonText(o.reason, o.detail, TLanguage::English);
  return out;
}

class BatchPlan : public ::testing::Test {
 protected:
  void SetUp() override {
    old = fs::current_path();
    fs::current_path(dir.path());
  }
  void TearDown() override { fs::current_path(old); }
  TBatchRequest Request(std::vector<std::string> sources, std::string target) {
    TBatchRequest r;
    r.sources = std::move(sources);
    r.target = std::move(target);
    return r;
  }
  test::TempDir dir;
  fs::path old;
};

TEST_F(BatchPlan, ResolvedPathsAreAbsoluteWithoutDotsOrLinks) {
  fs::create_directories("x/p");
  fs::create_directory_symlink(dir / "x", "link");
  const std::string real = (fs::canonical(dir.path()) / "x" / "p").string();
  for (const char* spelling : {"x/p", "./x/p", "x/p/", "x//p", "x/./p", "link/p", "x/q/../p"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(ResolvedPath(spelling), real);
  }
  // A target that does not exist yet resolves through the part that does.
  EXPECT_EQ(ResolvedPath("link/new//deeper/"), (fs::canonical(dir.path()) / "x" / "new" / "deeper").string());
}

TEST_F(BatchPlan, InPlaceAPhotoNeverReplacesAnotherPhoto) {
  for (const char* name : {"a.jpg", "a.png", "b.jpeg", "b.jpg", "c.bmp", "c.tif", "d.png", "e.webp"}) Touch(dir / "p" / name);
  Touch(dir / "p" / "e.jpg.txt");
  TBatchRequest request = Request({"p"}, "p");
  const TBatchPlan plan = PlanBatch(request);
  ASSERT_EQ(plan.end, TBatchEnd::Completed);
  EXPECT_TRUE(plan.inPlace);
  const std::map<std::string, std::string> expected = {
      {"p/a.jpg", "-> p/a.jpg"},
      {"p/a.png", "would replace p/a.jpg, another photo"},
      {"p/b.jpeg", "would replace p/b.jpg, another photo"},
      {"p/b.jpg", "-> p/b.jpg"},
      {"p/c.bmp", "a later photo writes the same target (p/c.tif)"},
      {"p/c.tif", "-> p/c.jpg"},
      {"p/d.png", "-> p/d.jpg"},
      {"p/e.webp", "-> p/e.jpg"},
  };
  EXPECT_EQ(Decisions(plan), expected);
  EXPECT_EQ(plan.photos, 8);
  EXPECT_EQ(plan.files, 9);

  // Listing only a.png: the a.jpg on disk is still a photo that its output would replace.
  request.fileList = std::vector<std::string>{"a.png", "d.png"};
  EXPECT_EQ(Decisions(PlanBatch(request)),
            (std::map<std::string, std::string>{{"p/a.png", "would replace p/a.jpg, another photo"}, {"p/d.png", "-> p/d.jpg"}}));
}

TEST_F(BatchPlan, TheSamePhotoTwiceIsConvertedOnce) {
  Touch(dir / "p" / "a.jpg");
  const TBatchPlan plan = PlanBatch(Request({"p", "./p/", "p/a.jpg"}, "p"));
  const auto decisions = Decisions(plan);
  EXPECT_EQ(plan.groups.size(), 1u);
  EXPECT_EQ(decisions.at("p/a.jpg"), "listed twice");  // the single-photo spelling, last of three
  EXPECT_EQ(plan.decided.size(), 2u);
}

// Shards split the work by output: photos that share one stay together, so each shard's plan
// decides a collision the way one run does.
TEST_F(BatchPlan, ShardsKeepACollisionTogetherAndSplitTheRest) {
  for (int i = 0; i < 40; ++i) Touch(dir / "p" / ("x" + std::to_string(i) + ".png"));
  Touch(dir / "p" / "twin.bmp");
  Touch(dir / "p" / "twin.jpg");
  TBatchRequest request = Request({"p"}, "out");
  std::map<std::string, std::string> merged;
  int photos = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    request.shardIndex = i, request.shardCount = 4;
    const TBatchPlan plan = PlanBatch(request);
    EXPECT_GT(plan.groups.size(), 0u) << i;
    photos += plan.photos;
    for (const auto& [source, decision] : Decisions(plan)) EXPECT_TRUE(merged.emplace(source, decision).second) << source;
  }
  request.shardCount = 1, request.shardIndex = 0;
  EXPECT_EQ(merged, Decisions(PlanBatch(request)));
  EXPECT_EQ(photos, 42);
  EXPECT_EQ(merged.at("p/twin.bmp"), "a later photo writes the same target (p/twin.jpg)");
}

}  // namespace
}  // namespace qv
