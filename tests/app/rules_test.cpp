// The pure rules of the conversion: size requests, qualities, target paths, status texts, groups.
#include <gtest/gtest.h>

#include "app/core/batch_run.h"
#include "app/core/job_groups.h"
#include "app/core/paths.h"
#include "app/core/settings.h"

namespace qv {
namespace {

// A request fills either width or height, and the other side is -1. Percent cases: 4000 gives 2000
// (index 1), 1000 (index 2) and 400 (index 3), while 9 at 10% truncates to 0. Box cases compare
// the photo's aspect with the box's: 3000/2000 = 1.5 exceeds 1024/768 = 1.333, so the width fills
// the box. With empty or unreadable texts the box is 320×240, and 4000/3000 equals 320/240, so the
// tie takes the height branch and gives 240.
TEST(SizeRule, RequestsByIndex) {
  struct Case {
    int32_t index;
    int32_t w0, h0;
    std::string cw, ch;
    std::optional<std::pair<int32_t, int32_t>> want;
  } cases[] = {
      {0, 4000, 3000, "450", "370", std::nullopt},
      {-1, 4000, 3000, "450", "370", std::nullopt},
      {1, 4000, 3000, "450", "370", std::pair{2000, -1}},
      {2, 4000, 3000, "450", "370", std::pair{1000, -1}},
      {3, 4000, 3000, "450", "370", std::pair{400, -1}},
      {3, 9, 9, "450", "370", std::pair{0, -1}},          // too small: width 0 keeps the size
      {7, 3000, 2000, "", "", std::pair{1024, -1}},       // 1.5 > 1.333: width fills the box
      {8, 2000, 3000, "", "", std::pair{-1, 600}},        // portrait: height fills
      {8, 1600, 1200, "", "", std::pair{-1, 600}},        // equal aspect takes the height branch
      {5, 320, 240, "", "", std::pair{-1, 1200}},         // enlarged to fill
      {4, 4000, 3000, "", "", std::pair{-1, 240}},        // empty boxes mean 320 × 240
      {4, 4000, 3000, "abc", "12x", std::pair{-1, 240}},
      {4, 4000, 3000, "450", "370", std::pair{450, -1}},  // 1.333 > 1.216
      {4, 1000, 3000, "0", "370", std::pair{0, -1}},      // width 0: r_box 0, width branch
      {9, 641, 480, "", "", std::pair{640, -1}},
      {6, 1280, 1024, "", "", std::pair{-1, 1024}},
  };
  // Each case starts from fresh settings, so nothing carries over between cases.
  for (const auto& c : cases) {
    TConversionSettings s;
    s.SizeIndex = c.index;
    s.CustomWidthText = c.cw;
    s.CustomHeightText = c.ch;
    auto r = SizeRequestFor(s, c.w0, c.h0);
    ASSERT_EQ(r.has_value(), c.want.has_value()) << "index " << c.index;
    if (r) {
      EXPECT_EQ(r->width, c.want->first) << "index " << c.index << " " << c.w0 << "x" << c.h0;
      EXPECT_EQ(r->height, c.want->second) << "index " << c.index << " " << c.w0 << "x" << c.h0;
    }
  }
}

// The custom box aspect divides width by height: 450/0 and 0/0 each raise EQvFloatError, with a
// different message text for each.
TEST(SizeRule, DivisionByZeroFaultsLikeThePlatform) {
  TConversionSettings s;
  s.SizeIndex = 4;
  s.CustomWidthText = "450";
  s.CustomHeightText = "0";
  try {
    SizeRequestFor(s, 100, 100);
    FAIL() << "a custom height of 0 must fault";
  } catch (const EQvFloatError& e) {
    EXPECT_STREQ(e.what(), "浮点被零除");
  }
  s.CustomWidthText = "0";
  try {
    SizeRequestFor(s, 100, 100);
    FAIL() << "0 ÷ 0 must fault";
  } catch (const EQvFloatError& e) {
    EXPECT_STREQ(e.what(), "无效的浮点操作");
  }
  // Index 7 divides the photo's width by its height before it looks at the box, so a height of 0
  // faults there.
  s.SizeIndex = 7;  // a loaded height of 0 faults the photo's aspect first
  EXPECT_THROW(SizeRequestFor(s, 100, 0), EQvFloatError);
  s.SizeIndex = 1;  // percentages divide nothing
  EXPECT_NO_THROW(SizeRequestFor(s, 100, 0));
}

// Leading spaces are accepted and trailing ones are not. 99999999999 is above the 32-bit limit of
// 2147483647, so it is rejected rather than wrapped.
TEST(SizeRule, CustomTextsAreStrictIntegers) {
  EXPECT_EQ(ParseInteger("450"), 450);
  EXPECT_EQ(ParseInteger(" 12"), 12);
  EXPECT_EQ(ParseInteger("-7"), -7);
  EXPECT_EQ(ParseInteger(""), std::nullopt);
  EXPECT_EQ(ParseInteger("12 "), std::nullopt);
  EXPECT_EQ(ParseInteger("99999999999"), std::nullopt);
}

// Indices 0 to 4 map to fixed qualities, and any other index has no quality.
TEST(Quality, TableByIndex) {
  const std::optional<int32_t> want[] = {100, 90, 75, 50, 30};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(QualityForIndex(i), want[i]);
  EXPECT_EQ(QualityForIndex(-1), std::nullopt);
  EXPECT_EQ(QualityForIndex(5), std::nullopt);
}

// The source root is replaced by the target root, and the extension becomes lower-case .jpg. Dots
// in folder names stay untouched. A single photo gets a "Resized " prefix in its own folder.
TEST(Paths, TargetsAndExtensions) {
  EXPECT_EQ(TargetPathFor("/pics/2003/trip/a.bmp", "/pics/", "/out/"), "/out/2003/trip/a.jpg");
  EXPECT_EQ(TargetPathFor("/pics/sub/a.tiff", "/pics/", "/out/"), "/out/sub/a.jpg");
  EXPECT_EQ(TargetPathFor("/pics/a.JPG", "/pics/", "/pics/"), "/pics/a.jpg");
  EXPECT_EQ(TargetPathFor("/pics/v1.2/x.tif", "/pics/", "/o/"), "/o/v1.2/x.jpg");
  EXPECT_EQ(SinglePhotoTarget("/pics/IMG_7.tif"), "/pics/Resized IMG_7.jpg");
  EXPECT_EQ(SinglePhotoTarget("/pics/IMG_7.jpeg"), "/pics/Resized IMG_7.jpg");
  EXPECT_EQ(WithTrailingSeparator("/pics"), "/pics/");
  EXPECT_EQ(WithTrailingSeparator("C:/Pics/"), "C:/Pics/");
  EXPECT_EQ(WithTrailingSeparator("D:\\Pics\\"), "D:\\Pics\\");
  // Only the last extension of the file name counts, compared without regard to case. A dot in a
  // folder name or a name without any extension does not count.
  for (const char* yes : {"a.jpg", "IMG.JPG", "x.Tif", "y.tiff", "z.BMP", "/d.x/.hidden.jpg", "IMG.jpeg", "a.JPE",
                          "b.jfif", "a.png", "c.webp", "IMG_1.HEIC", "d.heif", "e.avif"})
    EXPECT_TRUE(IsPhotoExtension(yes)) << yes;
  for (const char* no : {"jpg", "/d.jpg/readme", "a.jpg.txt", "a.gif", "f.fax", "g.dib", "h.pdf"})
    EXPECT_FALSE(IsPhotoExtension(no)) << no;
}

// Exact halves go to the even neighbour: 12.5 becomes 12, 37.5 becomes 38, 62.5 becomes 62 and
// 87.5 becomes 88.
TEST(Status, PercentagesRoundHalvesToEven) {
  std::vector<std::string> got;
  for (int i = 1; i <= 8; ++i) got.push_back(ProgressStatusText(i, 8));
  const std::vector<std::string> want = {"转换:       12%.", "转换:       25%.", "转换:       38%.", "转换:       50%.",
                                         "转换:       62%.", "转换:       75%.", "转换:       88%.", "转换:       100%."};
  EXPECT_EQ(got, want);
  EXPECT_EQ(ProgressStatusText(1, 4), "转换:       25%.");
}

// Entries join one group when one's target is another's source or target. Paths are compared after
// normalising, so /o/./d.jpg matches /o/d.jpg. Groups come out in entry order.
TEST(JobGroups, CollidingTargetsAndSourcesShareAGroup) {
  std::vector<TBatchEntry> entries = {
      {"/p/a.jpg", "/p/a.jpg"},  // in place: its own group
      {"/p/b.bmp", "/o/b.jpg"},
      {"/p/c.bmp", "/p/c.jpg"},  // writes c.jpg, which is the next entry's source
      {"/p/c.jpg", "/p/c.jpg"},
      {"/p/c.tif", "/p/c.jpg"},  // same target again
      {"/p/d.bmp", "/o/./d.jpg"},
      {"/p/e.bmp", "/o/d.jpg"},  // same target as d, spelled differently
  };
  const auto groups = GroupEntries(entries);
  const std::vector<std::vector<size_t>> want = {{0}, {1}, {2, 3, 4}, {5, 6}};
  EXPECT_EQ(groups, want);
}

}  // namespace
}  // namespace qv
