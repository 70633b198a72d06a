// The processing component: binding to a view, the operation frame with its selection, undo and
// redo with their captions and the undo copies in temporary files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "proc/image_proc.h"
#include "proc/view.h"
#include "proc_test_util.h"

namespace qv {
namespace {

using test::MakeRandomRgb;
using test::Px;

// A fresh component keeps one undo copy and records copies on its own; a limit of zero or below is
// raised back to 1.
TEST(ImageProc, UndoLimitIsAtLeastOne) {
  TQvImageProc proc;
  EXPECT_EQ(proc.UndoLimit(), 1);
  EXPECT_TRUE(proc.AutoUndo);
  for (int v : {0, -5}) {
    proc.SetUndoLimit(v);
    EXPECT_EQ(proc.UndoLimit(), 1);
  }
  proc.SetUndoLimit(3);
  EXPECT_EQ(proc.UndoLimit(), 3);
}

TEST(ImageProc, EachOperationReplacesTheSingleUndoCopy) {
  TQvImageProc proc;
  MakeRandomRgb(*proc.Bitmap(), 8, 6, 1);
  proc.Negative();
  proc.Blur(2.0);
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaption(0), "Blur 2");

  proc.SetUndoLimit(2);
  proc.HistAutoEqualize();
  proc.Negative();
  ASSERT_EQ(proc.UndoCount(), 2);
  EXPECT_EQ(proc.UndoCaption(0), "HistAutoEqualize");
  EXPECT_EQ(proc.UndoCaption(1), "Negative");
}

// With AutoUndo off, neither operation records a copy, not even Resample, which changes the size.
TEST(ImageProc, NoUndoWhenAutoUndoIsOff) {
  TQvImageProc proc;
  proc.AutoUndo = false;
  MakeRandomRgb(*proc.Bitmap(), 4, 4, 1);
  proc.Negative();
  proc.Resample(2, 2, rfBicubic);
  EXPECT_EQ(proc.UndoCount(), 0);
}

// 31 pixels wide and 17 rows high, so the undo file's size can be checked against RowLen × 17
// exactly.
TEST(ImageProc, UndoCopyLivesInATemporaryFileAndRestoresTheImage) {
  TQvImageProc proc;
  MakeRandomRgb(*proc.Bitmap(), 31, 17, 4);
  const auto original = test::PixelBytes(*proc.Bitmap());
  proc.Negative();
  ASSERT_NE(test::PixelBytes(*proc.Bitmap()), original);
  ASSERT_EQ(proc.UndoCount(), 1);
  TQvBitmap* copy = proc.UndoBitmap(0);
  EXPECT_EQ(copy->Location(), qvTempFile);
  ASSERT_TRUE(copy->FileStore().IsOpen());
  const std::filesystem::path file = copy->FileStore().FileName();
  EXPECT_EQ(std::filesystem::file_size(file), uint64_t(copy->RowLen()) * 17);

  // Undo restores the copy's pixels but leaves the copy in the list, so it can be applied again.
  proc.Undo();
  EXPECT_EQ(test::PixelBytes(*proc.Bitmap()), original);
  EXPECT_EQ(proc.UndoCount(), 1);  // applying an item keeps it

  // The next operation's copy replaces this one, and its file goes with it.
  proc.Negative();
  // With the limit at 1, the new copy pushes out the old one, and the old copy's temporary file is
  // deleted from disk.
  EXPECT_FALSE(std::filesystem::exists(file));
  proc.ClearUndo();
  EXPECT_EQ(proc.UndoCount(), 0);
}

// A Mono1 image is not a format these operations accept, so each one gives up before making an
// undo copy, changing a byte or telling the view.
TEST(ImageProc, FormatMismatchDoesNothingAtAll) {
  TQvView view;
  TQvImageProc proc;
  proc.SetAttachedView(&view);
  view.Bitmap()->AllocateBuffer(10, 2, PixelFormat::Mono1);
  view.Bitmap()->RowPointer(0)[0] = 0x5A;
  const auto before = test::PixelBytes(*view.Bitmap());
  proc.HistAutoEqualize();
  proc.Blur(2.0);
  proc.ConvertToBWOrdered();
  proc.WallisFilter(2, 2, 50, 50, 50, 10, 50, false);
  EXPECT_EQ(test::PixelBytes(*view.Bitmap()), before);
  EXPECT_EQ(view.Bitmap()->PixelFormat(), PixelFormat::Mono1);
  EXPECT_EQ(proc.UndoCount(), 0);
  EXPECT_EQ(view.ImageChangeCount(), 0);
}

// While a view is attached, the component works on the view's own bitmap. SetBackground passes the
// colour on to the view.
TEST(ImageProc, AttachedViewSharesItsBufferAndHearsOfChanges) {
  auto view = std::make_unique<TQvView>();
  TQvImageProc proc;
  TQvBitmap* own = proc.Bitmap();
  ASSERT_NE(own, nullptr);
  proc.SetAttachedView(view.get());
  EXPECT_EQ(proc.Bitmap(), view->Bitmap());
  proc.SetBackground(0x123456);
  EXPECT_EQ(view->Background, 0x123456u);

  MakeRandomRgb(*view->Bitmap(), 6, 6, 3);
  // One operation gives exactly one update and one image-change notice to the view.
  proc.Negative();
  EXPECT_EQ(view->UpdateCount(), 1);
  EXPECT_EQ(view->ImageChangeCount(), 1);

  // The view swaps its buffer: the component follows.
  auto replacement = std::make_unique<TQvBitmap>();
  TQvBitmap* raw = replacement.get();
  view->SetBitmap(std::move(replacement));
  EXPECT_EQ(proc.Bitmap(), raw);

  // The view goes away: the component is left with an own buffer, not a dangling one.
  view.reset();
  EXPECT_EQ(proc.AttachedView(), nullptr);
  ASSERT_NE(proc.Bitmap(), nullptr);
  MakeRandomRgb(*proc.Bitmap(), 3, 3, 1);
  proc.Negative();

  TQvView other;
  proc.SetAttachedView(&other);
  // Detaching falls back to the component's own buffer, not to the view that was last attached.
  proc.SetAttachedView(nullptr);
  EXPECT_NE(proc.Bitmap(), other.Bitmap());
}

TEST(ImageProc, WithoutSelectionTheRegionIsTheWholeImage) {
  TQvView view;
  TQvImageProc proc;
  proc.SetAttachedView(&view);
  MakeRandomRgb(*view.Bitmap(), 7, 5, 1);
  // A one-bit mask with no pixel marked means the whole image. The operation then works directly
  // on the view's bitmap, and x2 and y2 are the width and height.
  view.EnableSelection(1);  // an empty selection counts as none
  TQvOperation op;
  ASSERT_TRUE(proc.BeginOperation({PixelFormat::Rgb24}, "x", op));
  EXPECT_EQ(op.work, view.Bitmap());
  EXPECT_EQ(op.x1, 0);
  EXPECT_EQ(op.y1, 0);
  EXPECT_EQ(op.x2, 7);
  EXPECT_EQ(op.y2, 5);
  proc.EndOperation(op);
  // The format list excludes the image's Rgb24, so BeginOperation refuses.
  EXPECT_FALSE(proc.BeginOperation({PixelFormat::Gray8}, "x", op));
}

TEST(ImageProc, OneBitSelectionLimitsTheOperation) {
  TQvView view;
  TQvImageProc proc;
  proc.SetAttachedView(&view);
  MakeRandomRgb(*view.Bitmap(), 9, 8, 2);
  TQvBitmap before;
  before.Assign(view.Bitmap());
  view.EnableSelection(1);
  // A diagonal band: the box is 2..5 × 1..4, but only the marked pixels change.
  for (int i = 0; i < 4; ++i) view.SelectionMask()->SetPixel(2 + i, 1 + i, 1);
  TQvOperation op;
  ASSERT_TRUE(proc.BeginOperation({}, "probe", op));
  // With a real selection the operation runs on a separate work bitmap. x2 and y2 give the 4 × 4
  // box size rather than its edges.
  EXPECT_NE(op.work, view.Bitmap());
  EXPECT_EQ(op.x2, 4);
  EXPECT_EQ(op.y2, 4);
  proc.EndOperation(op);

  proc.Negative();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 9; ++x) {
      const TRGB was = Px(before, x, y), now = Px(*view.Bitmap(), x, y);
      // Marked pixels lie on the line y = x − 1 for x from 2 to 5.
      const bool marked = x - 2 == y - 1 && x >= 2 && x <= 5;
      if (marked)
        EXPECT_EQ(now, (TRGB{uint8_t(255 - was.b), uint8_t(255 - was.g), uint8_t(255 - was.r)})) << x << "," << y;
      else
        EXPECT_EQ(now, was) << x << "," << y;
    }
}

TEST(ImageProc, EightBitSelectionBlendsWithFlooredSteps) {
  TQvView view;
  TQvImageProc proc;
  proc.SetAttachedView(&view);
  test::MakeRgb(*view.Bitmap(), 3, 1, [](int x, int) {
    return x == 0 ? TRGB{100, 200, 0} : TRGB{7, 7, 7};
  });
  // An eight-bit mask weights each pixel's change by its value out of 256.
  view.EnableSelection(8);
  view.SelectionMask()->SetPixel(0, 0, 128);
  view.SelectionMask()->SetPixel(1, 0, 255);
  proc.Negative();
  // 100 → 100 + floor(55 × 128 / 256) = 127; 200 → 200 + floor(−145 × 128 / 256) = 127;
  // 0 → 0 + floor(255 × 128 / 256) = 127.
  EXPECT_EQ(Px(*view.Bitmap(), 0, 0), (TRGB{127, 127, 127}));
  // 7 → 7 + floor(241 × 255 / 256) = 247: a full-weight mask still falls one short of 248.
  EXPECT_EQ(Px(*view.Bitmap(), 1, 0), (TRGB{247, 247, 247}));
  // The third pixel has no mask value, so it stays as it was.
  EXPECT_EQ(Px(*view.Bitmap(), 2, 0), (TRGB{7, 7, 7}));
}

TEST(ImageProc, MonoSelectionCopiesMarkedBitsOnly) {
  TQvView view;
  TQvImageProc proc;
  proc.SetAttachedView(&view);
  TQvBitmap& img = *view.Bitmap();
  img.AllocateBuffer(12, 2, PixelFormat::Mono1);
  // For Mono1 any non-zero mask value, here 1 and 200, takes the new bit in full; there is no
  // partial blend.
  view.EnableSelection(8);
  view.SelectionMask()->SetPixel(3, 1, 1);
  view.SelectionMask()->SetPixel(9, 1, 200);
  proc.Negative();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(test::MonoBit(img, x, y), y == 1 && (x == 3 || x == 9)) << x << "," << y;
}

TEST(ImageProc, UndoAndRedoLists) {
  TQvImageProc proc;
  proc.SetUndoLimit(5);
  test::MakeUniform(*proc.Bitmap(), 2, 2, TRGB{1, 1, 1});
  proc.SaveUndoCaptioned("one");
  test::MakeUniform(*proc.Bitmap(), 2, 2, TRGB{2, 2, 2});
  proc.SaveUndoCaptioned("two");
  // The redo item holds the state 2,2,2, the same image as the "two" undo copy.
  proc.SaveRedoCaptioned("redo");
  test::MakeUniform(*proc.Bitmap(), 2, 2, TRGB{3, 3, 3});

  // Index 1 is the state saved first, 1,1,1; Undo then applies the one saved second.
  proc.UndoAt(1);  // the older item
  EXPECT_EQ(Px(*proc.Bitmap(), 0, 0), (TRGB{1, 1, 1}));
  proc.Undo();
  EXPECT_EQ(Px(*proc.Bitmap(), 0, 0), (TRGB{2, 2, 2}));
  // An index past the list is ignored and the image stays at 2,2,2.
  proc.UndoAt(7);  // out of range: nothing
  EXPECT_EQ(Px(*proc.Bitmap(), 0, 0), (TRGB{2, 2, 2}));

  test::MakeUniform(*proc.Bitmap(), 2, 2, TRGB{4, 4, 4});
  // Redo puts 2,2,2 back over the hand-painted 4,4,4.
  proc.Redo();
  EXPECT_EQ(Px(*proc.Bitmap(), 0, 0), (TRGB{2, 2, 2}));
  ASSERT_EQ(proc.RedoCount(), 1);
  EXPECT_EQ(proc.RedoCaption(0), "redo");
  // Dropping the redo item leaves both undo copies in place.
  proc.DropLastRedo();
  EXPECT_EQ(proc.RedoCount(), 0);
  EXPECT_EQ(proc.UndoCount(), 2);
}

TEST(ImageProc, ProgressComesFromTheComponent) {
  TQvImageProc proc;
  MakeRandomRgb(*proc.Bitmap(), 5, 9, 1);
  int calls = 0, last = -1;
  // The component passes itself as the sender, not the bitmap or the operation.
  proc.OnProgress = [&](void* sender, int p) {
    EXPECT_EQ(sender, &proc);
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 100);
    last = p;
    ++calls;
  };
  proc.Negative();
  // One call for each of the 9 rows, with the last one reporting 100.
  EXPECT_EQ(calls, 9);
  EXPECT_EQ(last, 100);
}

}  // namespace
}  // namespace qv
