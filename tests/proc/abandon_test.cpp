// Abandoning resampling and effects part-way: a Stop from another thread, or a progress handler
// that sets Aborting, ends the operation at its next band of rows; the caller can tell, the image
// is left as documented, and an operation that is not stopped gives the same bytes as before.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "proc/image_proc.h"
#include "proc/resample.h"
#include "proc/view.h"
#include "proc_test_util.h"

namespace qv {
namespace {

using test::MakeRandomRgb;
using test::PixelBytes;

// Large enough that every operation reports progress many times before it ends.
constexpr int32_t kWidth = 1200, kHeight = 900;

struct OperationCase {
  const char* name;
  std::function<void(TQvImageProc&)> run;
  // The image as it was is kept whole (the result goes elsewhere until it is complete).
  bool keepsImage;
};

int32_t W(TQvImageProc& p) { return p.Bitmap()->Width(); }
int32_t H(TQvImageProc& p) { return p.Bitmap()->Height(); }

const std::vector<OperationCase>& Operations() {
  static const std::vector<OperationCase> cases = {
      {"reduce bicubic", [](TQvImageProc& p) { p.Resample(W(p) / 3, H(p) / 3, rfBicubic); }, true},
      {"enlarge bilinear", [](TQvImageProc& p) { p.Resample(W(p) * 2, H(p) * 2, rfBilinear); }, true},
      {"Lanczos", [](TQvImageProc& p) { p.Resample(W(p) / 2, H(p) / 2, rfLanczos3); }, true},
      {"fast linear", [](TQvImageProc& p) { p.Resample(W(p) / 2, H(p) / 2, rfFastLinear); }, true},
      {"nearest", [](TQvImageProc& p) { p.Resample(W(p) / 2, H(p) / 2, rfNone); }, true},
      {"black and white", [](TQvImageProc& p) { p.ConvertToBWOrdered(); }, true},
      {"equalize", [](TQvImageProc& p) { p.HistAutoEqualize(); }, false},
      {"negative", [](TQvImageProc& p) { p.Negative(); }, false},
      {"blur", [](TQvImageProc& p) { p.Blur(2.0); }, false},
      {"Wallis", [](TQvImageProc& p) { p.WallisFilter(2, 2, 50, 50, 50, 10, 50, false); }, false},
  };
  return cases;
}

std::vector<uint8_t> LastRow(TQvBitmap& b) {
  const uint8_t* r = b.RowPointer(b.Height() - 1);
  return std::vector<uint8_t>(r, r + size_t(b.Width()) * 3);
}

// Runs `c` on a fresh copy of `source` with a cancel flag that another thread sets once the
// operation has reported its first progress; the handler waits until the flag is set, so the stop
// falls inside the operation whatever the timing.
void RunStoppedFromAnotherThread(const OperationCase& c, TQvBitmap& source, TQvImageProc& proc, int& lastPercent) {
  proc.Bitmap()->Assign(&source);
  proc.AutoUndo = false;
  std::atomic<bool> cancel{false};
  proc.Cancel = &cancel;
  std::promise<void> started, flagSet;
  std::future<void> flagSetSeen = flagSet.get_future();
  std::thread stopper([&] {
    started.get_future().wait();
    cancel.store(true);
    flagSet.set_value();
  });
  bool first = true;
  lastPercent = -1;
  proc.OnProgress = [&](void*, int percent) {
    lastPercent = percent;
    if (!first) return;
    first = false;
    started.set_value();
    flagSetSeen.wait();
  };
  c.run(proc);
  if (first) started.set_value();  // no progress at all: let the thread end (the checks below fail)
  stopper.join();
  proc.OnProgress = nullptr;
  proc.Cancel = nullptr;
}

TEST(AbandonOperation, CancelFromAnotherThreadStopsItPartWay) {
  TQvBitmap source;
  MakeRandomRgb(source, kWidth, kHeight, 7);
  const std::vector<uint8_t> sourceBytes = PixelBytes(source);
  for (const OperationCase& c : Operations()) {
    SCOPED_TRACE(c.name);
    TQvImageProc proc;
    int lastPercent = -1;
    RunStoppedFromAnotherThread(c, source, proc, lastPercent);
    EXPECT_TRUE(proc.Aborting);
    // Stopped at the band after the first report, far from the end.
    EXPECT_LT(lastPercent, 50);
    TQvBitmap& image = *proc.Bitmap();
    ASSERT_EQ(image.Width(), kWidth);
    ASSERT_EQ(image.Height(), kHeight);
    ASSERT_EQ(image.PixelFormat(), PixelFormat::Rgb24);
    if (c.keepsImage)
      EXPECT_EQ(PixelBytes(image), sourceBytes);
    else  // in place, top down: the bottom row was never reached
      EXPECT_EQ(LastRow(image), LastRow(source));
  }
}

TEST(AbandonOperation, ProgressHandlerSettingAbortingStopsIt) {
  TQvBitmap source;
  MakeRandomRgb(source, kWidth, kHeight, 8);
  const std::vector<uint8_t> sourceBytes = PixelBytes(source);
  for (const OperationCase& c : Operations()) {
    SCOPED_TRACE(c.name);
    TQvImageProc proc;
    proc.AutoUndo = false;
    proc.Bitmap()->Assign(&source);
    int reports = 0;
    // As the batch driver answers the I/O component: the handler turns a Stop into Aborting.
    proc.OnProgress = [&](void*, int) {
      if (++reports == 2) proc.Aborting = true;
    };
    c.run(proc);
    EXPECT_TRUE(proc.Aborting);
    if (c.keepsImage)
      EXPECT_EQ(PixelBytes(*proc.Bitmap()), sourceBytes);
    else
      EXPECT_EQ(LastRow(*proc.Bitmap()), LastRow(source));
  }
}

// A flag that stays unset changes no byte, and a stop is forgotten when the next operation starts.
TEST(AbandonOperation, UnsetFlagChangesNothingAndAbortingIsClearedByTheNextOperation) {
  TQvBitmap source;
  MakeRandomRgb(source, 300, 200, 9);
  for (const OperationCase& c : Operations()) {
    SCOPED_TRACE(c.name);
    TQvImageProc plain;
    plain.AutoUndo = false;
    plain.Bitmap()->Assign(&source);
    c.run(plain);
    EXPECT_FALSE(plain.Aborting);

    TQvImageProc watched;
    watched.AutoUndo = false;
    std::atomic<bool> cancel{true};
    watched.Cancel = &cancel;
    watched.Bitmap()->Assign(&source);
    c.run(watched);
    EXPECT_TRUE(watched.Aborting);
    cancel = false;
    watched.Bitmap()->Assign(&source);
    c.run(watched);
    EXPECT_FALSE(watched.Aborting);
    EXPECT_EQ(watched.Bitmap()->Width(), plain.Bitmap()->Width());
    EXPECT_EQ(PixelBytes(*watched.Bitmap()), PixelBytes(*plain.Bitmap()));
  }
}

TEST(AbandonOperation, StoppedEffectOnASelectionLeavesTheImageAsItWas) {
  TQvView view;
  TQvImageProc proc;
  proc.SetAttachedView(&view);
  proc.AutoUndo = false;
  MakeRandomRgb(*view.Bitmap(), 200, 150, 3);
  const std::vector<uint8_t> before = PixelBytes(*view.Bitmap());
  view.EnableSelection(1);
  for (int y = 10; y < 140; ++y)
    for (int x = 10; x < 190; ++x) view.SelectionMask()->SetPixel(x, y, 1);
  int reports = 0;
  proc.OnProgress = [&](void*, int) {
    if (++reports == 5) proc.Aborting = true;
  };
  proc.Negative();
  EXPECT_TRUE(proc.Aborting);
  EXPECT_EQ(PixelBytes(*view.Bitmap()), before);
}

TEST(AbandonOperation, ResampleBufferTellsItsCallerItStopped) {
  TQvBitmap source, dest;
  MakeRandomRgb(source, 640, 480, 4);
  dest.AllocateBuffer(320, 240, PixelFormat::Rgb24);
  std::atomic<bool> cancel{false};
  bool aborting = false;
  int reports = 0;
  const TQvProgressEvent progress = [&](void*, int) {
    if (++reports == 3) cancel = true;
  };
  EXPECT_FALSE(ResampleBuffer(source, dest, rfBicubic, progress, nullptr, {&cancel, &aborting}));
  EXPECT_TRUE(aborting);
  EXPECT_EQ(reports, 3);
  cancel = false;
  aborting = false;
  EXPECT_TRUE(ResampleBuffer(source, dest, rfBicubic, {}, nullptr, {&cancel, &aborting}));
  EXPECT_FALSE(aborting);
}

}  // namespace
}  // namespace qv
