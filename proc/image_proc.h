#pragma once
// TQvImageProc: the component every image operation runs through. It works on its own image
// buffer or on the buffer of an attached view, and wraps each operation in one frame: a format
// check, an undo copy with a caption, the region to work on (whole image or the selection's box),
// progress reports, the write-back of the region and a change notice to the view.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/pixel_format.h"
#include "proc/progress.h"
#include "proc/resample.h"
#include "proc/view.h"

namespace qv {

// A set of pixel formats; the empty set accepts every format.
class TQvFormatSet {
 public:
  constexpr TQvFormatSet() = default;
  constexpr TQvFormatSet(std::initializer_list<PixelFormat> formats) {
    for (PixelFormat f : formats) bits_ |= uint8_t(1u << static_cast<unsigned>(f));
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool Contains(PixelFormat f) const { return (bits_ >> static_cast<unsigned>(f)) & 1u; }

 private:
  uint8_t bits_ = 0;
};

// What BeginOperation hands to an operation: the buffer to work on and the rectangle
// (x2, y2 exclusive). The work buffer is the image itself, or a copy of the selection's box.
struct TQvOperation {
  TQvBitmap* work = nullptr;
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TQvMask* mask = nullptr;                 // the selection, when the work buffer is a copy
  std::unique_ptr<TQvBitmap> owned_work;   // that copy
};

class TQvImageProc {
 public:
  TQvImageProc();
  TQvImageProc(const TQvImageProc&) = delete;
  TQvImageProc& operator=(const TQvImageProc&) = delete;
  virtual ~TQvImageProc();

  // --- binding ---
  TQvView* AttachedView() const { return view_; }
  // Takes the view's buffer (null: a new own buffer) and listens to the view's buffer changes.
  void SetAttachedView(TQvView* view);
  TQvBitmap* Bitmap() { return bitmap_; }
  TColor Background() const;
  void SetBackground(TColor colour);

  bool AutoUndo = true;
  TQvProgressEvent OnProgress;

  // Abandoning an operation part-way, as the I/O component abandons a load or a save: resampling
  // and every effect look, between bands of rows, at `Cancel` (which any thread may set) and at
  // `Aborting` (which the progress handler may set, as the I/O component's handler sets its own).
  // Aborting is cleared when an operation starts and is true after one that was abandoned. What an
  // abandoned operation leaves:
  // - Resample, ConvertToBWOrdered, and any effect on a selection: the image as it was;
  // - ResampleInto: `dest` holds the rows done so far;
  // - HistAutoEqualize, Negative, Blur, WallisFilter on the whole image: the rows done so far are
  //   changed, the others are not; the buffer keeps its size and format.
  // In every case the pixels are no result to be kept or written.
  bool Aborting = false;
  const std::atomic<bool>* Cancel = nullptr;

  // --- undo and redo ---
  int32_t UndoLimit() const { return undo_limit_; }
  void SetUndoLimit(int32_t limit) { undo_limit_ = limit < 1 ? 1 : limit; }
  TQvLocation UndoLocation() const { return undo_location_; }
  void SetUndoLocation(TQvLocation location) { undo_location_ = location; }
  int32_t UndoCount() const { return int32_t(undo_.size()); }
  int32_t RedoCount() const { return int32_t(redo_.size()); }
  // Index 0 is the oldest item.
  const std::string& UndoCaption(int32_t index) const { return undo_[size_t(index)].caption; }
  const std::string& RedoCaption(int32_t index) const { return redo_[size_t(index)].caption; }
  // The copy held by an undo item (index 0 = oldest), or null for an item of another kind.
  TQvBitmap* UndoBitmap(int32_t index) { return undo_[size_t(index)].bitmap.get(); }

  // Kind 1 is a copy of the image. Kind 2 (the view's saved state) needs a view that keeps a
  // state; the views of this program keep none, so kind 2 records nothing.
  virtual void SaveUndo(int kind = 1);
  void SaveUndoCaptioned(std::string_view caption, int kind = 1);
  virtual void Undo() { UndoAt(0); }
  virtual void UndoAt(int32_t index);  // 0 = newest; the item stays in the list
  virtual void SaveRedo(int kind = 1);
  void SaveRedoCaptioned(std::string_view caption, int kind = 1);
  virtual void DropLastRedo();
  virtual void Redo() { RedoAt(0); }
  virtual void RedoAt(int32_t index);
  void ClearUndo() { undo_.clear(); }
  void ClearRedo() { redo_.clear(); }

  // --- the frame ---
  bool CheckImage(TQvFormatSet allowed = {});
  // False (and nothing done) when CheckImage fails; otherwise the undo copy is made and `op`
  // describes the region.
  bool BeginOperation(TQvFormatSet allowed, std::string_view caption, TQvOperation& op);
  void EndOperation(TQvOperation& op);
  void NotifyChange();

  // --- resampling ---
  void Resample(int32_t new_width, int32_t new_height, TResampleFilter filter);
  void ResampleInto(TQvBitmap& dest, int32_t new_width, int32_t new_height, TResampleFilter filter);

  // --- effects ---
  void HistAutoEqualize();
  void Negative();
  void ConvertToBWOrdered();
  void Blur(double radius);
  void WallisFilter(int32_t window_width_pct, int32_t window_height_pct, int32_t target_mean_pct,
                    int32_t target_spread, int32_t contrast_gain, int32_t mean_weight_pct,
                    int32_t spread_limit, bool two_tone);

 private:
  struct Item {
    std::unique_ptr<TQvBitmap> bitmap;
    std::string caption;
  };
  void Push(std::vector<Item>& list, int kind);
  void ApplyItem(Item& item);
  void Attach(TQvView* view);
  void Detach();
  void Progress(double percent) { ReportProgress(OnProgress, this, percent); }
  TQvStopCheck StopCheck() { return {Cancel, &Aborting}; }
  // Asked between bands of rows: true once the operation in hand is to be abandoned.
  bool Stopped() { return StopCheck().Stop(); }

  TQvView* view_ = nullptr;
  int32_t registration_ = -1;
  TColor background_ = 0;
  TQvBitmap* bitmap_ = nullptr;
  std::unique_ptr<TQvBitmap> own_bitmap_;
  std::vector<Item> undo_;
  std::vector<Item> redo_;
  TQvLocation undo_location_ = qvTempFile;
  int32_t undo_limit_ = 1;
};

}  // namespace qv
