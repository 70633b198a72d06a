/*
 * Owns the view's image buffer, putting an empty bitmap in place of a null one, and a list of
 * component callbacks: SetBitmap runs the registered on_change callbacks, the destructor the
 * on_destroy ones, and Update and ImageChange count their notices.
 */
#include "proc/view.h"

#include <algorithm>
#include <utility>

namespace qv {

TQvView::TQvView() : bitmap_(std::make_unique<TQvBitmap>()) {}

TQvView::~TQvView() {
  // A component may remove its registration from inside the callback: work on a copy.
  auto regs = std::move(registrations_);
  registrations_.clear();
  for (auto& r : regs)
    if (r.on_destroy) r.on_destroy();
}

void TQvView::SetBitmap(std::unique_ptr<TQvBitmap> bitmap) {
  if (!bitmap) bitmap = std::make_unique<TQvBitmap>();
  bitmap_ = std::move(bitmap);
  // A copy, so a callback may register or remove during the loop; registrations added meanwhile
  // are not called this time.
  auto regs = registrations_;
  for (auto& r : regs)
    if (r.on_change) r.on_change();
}

int32_t TQvView::RegisterBitmapChangeEvent(std::function<void()> on_change,
                                           std::function<void()> on_destroy) {
  int32_t handle = next_handle_++;
  registrations_.push_back({handle, std::move(on_change), std::move(on_destroy)});
  return handle;
}

void TQvView::RemoveBitmapChangeEvent(int32_t handle) {
  std::erase_if(registrations_, [handle](const Registration& r) { return r.handle == handle; });
}

void TQvView::Update() { ++update_count_; }

void TQvView::ImageChange() {
  ++image_change_count_;
  if (OnImageChange) OnImageChange();
}

void TQvView::EnableSelection(int32_t bits) {
  selection_ = std::make_unique<TQvMask>();
  // Any bits other than 8 give a one-bit mask, sized to the bitmap of the moment; SetBitmap leaves
  // the mask as it is.
  selection_->Allocate(bitmap_->Width(), bitmap_->Height(), bits == 8 ? 8 : 1);
}

}  // namespace qv
