// A Stop during the conversion of one photo: wherever it falls (before the load, in the resample,
// in an effect, in the save), the photo is abandoned, reported as such without an exception, and
// nothing is written: an existing target keeps its bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "app/core/convert_photo.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

enum class StopAt { Nowhere, BeforeLoad, Resample, Effect, Save };

struct Case {
  const char* name;
  StopAt at;
  int32_t sizeIndex;  // 0: 100 % (no resample), 1: 50 %
  bool blur;
  // Loaded whole, so that the resample is a step of its own; otherwise a photo with no effect is
  // read, sized and written row by row, all inside the save.
  bool whole = false;
};

TEST(ConvertStop, AStoppedPhotoIsAbandonedUnwrittenWhereverTheStopFalls) {
  test::TempDir dir;
  const fs::path source = dir / "p.jpg";
  ASSERT_EQ(test::RunCommand("convert -size 600x400 -seed 5 plasma: '" + source.string() + "'"), 0);
  const Case cases[] = {
      {"not stopped", StopAt::Nowhere, 1, true},
      {"before the load", StopAt::BeforeLoad, 1, false},
      {"in the resample", StopAt::Resample, 1, false, true},
      {"in the blur", StopAt::Effect, 0, true},
      {"in the save, rows sized as they are written", StopAt::Save, 1, false},
      {"in the save of a whole picture", StopAt::Save, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / (std::string(c.name) + ".jpg");
    const std::vector<uint8_t> old{'o', 'l', 'd'};
    test::WriteFileBytes(target, old);

    TQvImageView view;
    view.SetAutoUndo(false);
    view.IOParams().SetDefaults();
    std::atomic<bool> cancel{c.at == StopAt::BeforeLoad};
    // As the batch driver answers the I/O component: a Stop abandons the load or save in hand. The
    // load reports 100 % at its end; the save comes after it.
    bool loaded = false;
    view.IO().OnProgress = [&](void*, int percent) {
      if (c.at == StopAt::Save && loaded && percent > 10 && percent < 100) cancel = true;
      if (percent < 100 && cancel) view.IO().Aborting = true;
      if (percent == 100) loaded = true;
    };
    // The only processing of the resample cases is the resample, of the effect case the blur.
    view.Proc().OnProgress = [&](void*, int) {
      if (c.at == StopAt::Resample || c.at == StopAt::Effect) cancel = true;
    };
    TConversionSettings settings;
    settings.SizeIndex = c.sizeIndex;
    settings.Blur = c.blur;
    TConvertOptions options;
    options.cancel = &cancel;
    options.WholePicture = c.whole;

    TConvertResult result;
    ASSERT_NO_THROW(result = ConvertPhoto(view, settings, source.string(), target.string(), options));
    if (c.at == StopAt::Nowhere) {
      EXPECT_TRUE(result.converted);
      EXPECT_FALSE(result.abandoned);
      EXPECT_NE(test::ReadFileBytes(target), old);
      continue;
    }
    EXPECT_TRUE(result.abandoned);
    EXPECT_FALSE(result.converted);
    EXPECT_EQ(test::ReadFileBytes(target), old);
    if (c.at == StopAt::Resample) EXPECT_EQ(view.Bitmap()->Width(), 600);  // the part-done result was dropped
    if (c.at == StopAt::Effect || c.at == StopAt::Resample) EXPECT_TRUE(view.Proc().Aborting);
    if (c.at == StopAt::Save) EXPECT_TRUE(view.IO().Aborting);
  }
}

}  // namespace
}  // namespace qv
