#include "proc/image_proc.h"

#include <string>

#include "proc/texts.h"

namespace qv {

TQvImageProc::TQvImageProc() : own_bitmap_(std::make_unique<TQvBitmap>()) { bitmap_ = own_bitmap_.get(); }

TQvImageProc::~TQvImageProc() {
  Detach();
  ClearUndo();
  ClearRedo();
}

void TQvImageProc::Detach() {
  if (view_ && registration_ >= 0) view_->RemoveBitmapChangeEvent(registration_);
  registration_ = -1;
  view_ = nullptr;
}

void TQvImageProc::SetAttachedView(TQvView* view) {
  Detach();
  if (!view) {
    own_bitmap_ = std::make_unique<TQvBitmap>();
    bitmap_ = own_bitmap_.get();
    return;
  }
  own_bitmap_.reset();
  view_ = view;
  bitmap_ = view->Bitmap();
  registration_ = view->RegisterBitmapChangeEvent(
      [this] {
        if (view_) bitmap_ = view_->Bitmap();
      },
      [this] {
        // The view is going away with its buffer: fall back to an own, empty buffer.
        registration_ = -1;
        view_ = nullptr;
        own_bitmap_ = std::make_unique<TQvBitmap>();
        bitmap_ = own_bitmap_.get();
      });
}

TColor TQvImageProc::Background() const { return view_ ? view_->Background : background_; }

void TQvImageProc::SetBackground(TColor colour) {
  if (view_)
    view_->Background = colour;
  else
    background_ = colour;
}

// --- undo and redo ---

void TQvImageProc::Push(std::vector<Item>& list, int kind) {
  if (kind != 1) return;  // no view of this program keeps a state to save
  auto copy = std::make_unique<TQvBitmap>();
  // Undo copies go to a temporary file whenever one can be made: they are kept, not worked on.
  copy->FileThreshold = 0;
  copy->SetLocation(undo_location_);
  copy->Assign(bitmap_);
  // The new copy exists before the oldest one goes, so a failure leaves the list as it was.
  while (!list.empty() && int32_t(list.size()) >= undo_limit_) list.erase(list.begin());
  list.push_back({std::move(copy), std::string()});
}

void TQvImageProc::SaveUndo(int kind) { Push(undo_, kind); }
void TQvImageProc::SaveRedo(int kind) { Push(redo_, kind); }

void TQvImageProc::SaveUndoCaptioned(std::string_view caption, int kind) {
  if (!CheckImage() || bitmap_->Width() <= 0 || bitmap_->Height() <= 0) return;
  SaveUndo(kind);
  if (kind == 1 && !undo_.empty()) undo_.back().caption = caption;
}

void TQvImageProc::SaveRedoCaptioned(std::string_view caption, int kind) {
  if (!CheckImage() || bitmap_->Width() <= 0 || bitmap_->Height() <= 0) return;
  SaveRedo(kind);
  if (!redo_.empty() && kind == 1) redo_.back().caption = caption;
}

void TQvImageProc::DropLastRedo() {
  if (!redo_.empty()) redo_.pop_back();
}

void TQvImageProc::ApplyItem(Item& item) {
  if (!item.bitmap) return;
  bitmap_->Assign(item.bitmap.get());
  NotifyChange();
}

void TQvImageProc::UndoAt(int32_t index) {
  if (!CheckImage() || index < 0 || index >= UndoCount()) return;
  ApplyItem(undo_[undo_.size() - 1 - size_t(index)]);
}

void TQvImageProc::RedoAt(int32_t index) {
  if (!CheckImage() || index < 0 || index >= RedoCount()) return;
  ApplyItem(redo_[redo_.size() - 1 - size_t(index)]);
}

// --- the frame ---

bool TQvImageProc::CheckImage(TQvFormatSet allowed) {
  if (!bitmap_) return false;
  if (allowed.Empty()) return true;
  return allowed.Contains(bitmap_->PixelFormat());
}

bool TQvImageProc::BeginOperation(TQvFormatSet allowed, std::string_view caption, TQvOperation& op) {
  Aborting = false;
  if (!CheckImage(allowed)) return false;
  if (AutoUndo) SaveUndoCaptioned(caption, 1);
  op = TQvOperation{};
  TQvMask* mask = view_ ? view_->SelectionMask() : nullptr;
  if (!mask || mask->IsEmpty()) {
    op.work = bitmap_;
    op.x2 = bitmap_->Width();
    op.y2 = bitmap_->Height();
    return true;
  }
  op.mask = mask;
  op.owned_work = std::make_unique<TQvBitmap>();
  int32_t w = mask->right - mask->left + 1, h = mask->bottom - mask->top + 1;
  op.owned_work->AllocateBuffer(w, h, bitmap_->PixelFormat());
  if (bitmap_->PixelFormat() == PixelFormat::Palette8 && bitmap_->Palette() && op.owned_work->Palette()) {
    for (int32_t i = 0; i < 256; ++i) op.owned_work->Palette()[i] = bitmap_->Palette()[i];
    op.owned_work->SetPaletteCount(bitmap_->PaletteCount());
  }
  bitmap_->CopyRectTo(*op.owned_work, mask->left, mask->top, 0, 0, w, h);
  op.work = op.owned_work.get();
  op.x2 = op.work->Width();
  op.y2 = op.work->Height();
  return true;
}

namespace {

// Writes the work copy of the selection's box back into the image where the mask allows.
void WriteBack(TQvBitmap& image, TQvBitmap& work, const TQvMask& mask) {
  const PixelFormat fmt = image.PixelFormat();
  if (work.PixelFormat() != fmt) return;
  const int channels = fmt == PixelFormat::Rgb24 ? 3 : fmt == PixelFormat::Gray8 ? 1 : 0;
  if (channels == 0 && fmt != PixelFormat::Mono1) return;
  const int32_t left = mask.left, top = mask.top;
  const int32_t w = std::min(work.Width(), image.Width() - left);
  const int32_t h = std::min(work.Height(), image.Height() - top);
  std::vector<uint8_t> src(size_t(work.RowLen()));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* wr = work.RowPointer(y);
    std::copy(wr, wr + work.RowLen(), src.begin());
    uint8_t* dst = image.RowPointer(top + y);
    for (int32_t x = 0; x < w; ++x) {
      const int m = mask.GetPixel(left + x, top + y);
      if (m == 0) continue;
      const int32_t ix = left + x;
      if (fmt == PixelFormat::Mono1) {
        const uint8_t bit = uint8_t(0x80u >> (ix & 7));
        const bool set = (src[size_t(x >> 3)] & (0x80u >> (x & 7))) != 0;
        if (set)
          dst[ix >> 3] |= bit;
        else
          dst[ix >> 3] &= uint8_t(~bit);
        continue;
      }
      uint8_t* d = dst + size_t(ix) * channels;
      const uint8_t* s = src.data() + size_t(x) * channels;
      if (mask.Bits() == 1) {
        for (int c = 0; c < channels; ++c) d[c] = s[c];
      } else {
        // Blend by the mask's weight; the shift floors negative differences.
        for (int c = 0; c < channels; ++c) d[c] = uint8_t(d[c] + (((s[c] - d[c]) * m) >> 8));
      }
    }
  }
}

}  // namespace

void TQvImageProc::EndOperation(TQvOperation& op) {
  // An abandoned operation on a selection leaves the image as it was.
  if (op.owned_work && op.mask && !Aborting) WriteBack(*bitmap_, *op.owned_work, *op.mask);
  op.owned_work.reset();
  op.work = nullptr;
  NotifyChange();
}

void TQvImageProc::NotifyChange() {
  if (view_) {
    view_->Update();
    view_->ImageChange();
  }
}

// --- resampling ---

void TQvImageProc::Resample(int32_t new_width, int32_t new_height, TResampleFilter filter) {
  Aborting = false;
  if (!bitmap_ || bitmap_->Width() <= 0 || bitmap_->Height() <= 0) return;
  // The result is allocated under the image's own placement rules, so that handing its storage
  // over ends where copying it into the image would, without the copy.
  TQvBitmap result;
  result.FileThreshold = bitmap_->FileThreshold;
  result.SetLocation(bitmap_->Location());
  ResampleInto(result, new_width, new_height, filter);
  if (new_width < 0 && new_height < 0) return;  // nothing to do, apart from the undo copy
  if (Aborting) return;  // the part-done result is dropped; the image stays as it was
  result.MoveStorageTo(*bitmap_);
  NotifyChange();
}

void TQvImageProc::ResampleInto(TQvBitmap& dest, int32_t new_width, int32_t new_height,
                                TResampleFilter filter) {
  Aborting = false;
  if (!CheckImage() || bitmap_->Width() <= 0 || bitmap_->Height() <= 0) return;
  if (AutoUndo)
    SaveUndoCaptioned(std::string(texts::kResampleCaption) + std::to_string(new_width) + "," +
                      std::to_string(new_height));
  if (new_width < 0 && new_height < 0) return;
  const TResampleSize size = ResampleTargetSize(bitmap_->Width(), bitmap_->Height(), new_width, new_height);
  dest.AllocateBuffer(size.width, size.height, bitmap_->PixelFormat());
  ResampleBuffer(*bitmap_, dest, filter, OnProgress, this, StopCheck());
}

}  // namespace qv
