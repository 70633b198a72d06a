// Which files are photos, and how sizes are written and read, must not depend on the process locale:
// the window runs under the user's (Qt sets it), where a Turkish 'I' folds to a dotless 'ı' and a
// German number has a decimal comma.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "app/core/memory_budget.h"
#include "app/core/paths.h"
#include "io/formats.h"

namespace qv {
namespace {

class UnderLocale : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!std::setlocale(LC_ALL, GetParam())) GTEST_SKIP() << GetParam() << " is not installed (scripts/setup makes it)";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_P(UnderLocale, PhotoNamesMatchInAnyCase) {
  for (const char* name : {"IMG_0001.HEIC", "scan.TIF", "scan.TIFF", "a.AVIF", "b.JPG", "c.HIF", "d.WEBP", "e.BMP", "f.PNG"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsPhotoExtension(name));
    EXPECT_NE(FormatForLoadExtension(LowerExtensionOf(name)), nullptr);
  }
  EXPECT_EQ(LowerExtensionOf("IMG_0001.HEIC"), ".heic");
  EXPECT_FALSE(IsPhotoExtension("notes.TXT"));
}

TEST_P(UnderLocale, SizesAreWrittenAsTheyAreRead) {
  for (uint64_t bytes : {uint64_t{1500}, uint64_t{1500000}, uint64_t{2500000000}, uint64_t{300000}}) {
    SCOPED_TRACE(bytes);
    const std::string text = FormatByteSize(bytes);
    EXPECT_EQ(text.find(','), std::string::npos) << text;
    const auto back = ParseByteSize(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, bytes) << text;
  }
  EXPECT_EQ(FormatByteSize(1500000), "1.5 MB");
  EXPECT_EQ(ParseByteSize("1.5M"), 1500000u);
}

INSTANTIATE_TEST_SUITE_P(Locales, UnderLocale, ::testing::Values("tr_TR.UTF-8", "de_DE.UTF-8"),
                         [](const auto& info) { return std::string(info.param).substr(0, 2); });

}  // namespace
}  // namespace qv
