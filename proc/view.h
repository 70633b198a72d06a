#pragma once
// TQvView: the view a processing component can attach to. It owns the image buffer the component
// works on, may hold a selection, and receives the change notices of finished operations. Nothing
// is drawn: this program's view is hidden, so a view here is the buffer plus its notices.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/pixel_format.h"

namespace qv {

class TQvView {
 public:
  TQvView();
  TQvView(const TQvView&) = delete;
  TQvView& operator=(const TQvView&) = delete;
  // Tells every registered component that the view is gone, so that none keeps a stale reference.
  virtual ~TQvView();

  // The view's image buffer (never null while the view lives).
  TQvBitmap* Bitmap() { return bitmap_.get(); }
  // Replaces the buffer with another one and tells the registered components to take it.
  void SetBitmap(std::unique_ptr<TQvBitmap> bitmap);

  // Components ask to hear when the buffer object changes and when the view is destroyed.
  // Returns a handle for RemoveBitmapChangeEvent.
  int32_t RegisterBitmapChangeEvent(std::function<void()> on_change, std::function<void()> on_destroy);
  void RemoveBitmapChangeEvent(int32_t handle);

  // Notices of a finished operation: redraw, and "the image changed".
  virtual void Update();
  virtual void ImageChange();
  int64_t UpdateCount() const { return update_count_; }
  int64_t ImageChangeCount() const { return image_change_count_; }
  std::function<void()> OnImageChange;

  // Background colour (red in the low byte), read and written by attached components.
  TColor Background = 0;

  // Selection of an editing view: none until EnableSelection. An empty mask means "no selection".
  void EnableSelection(int32_t bits);
  void DisableSelection() { selection_.reset(); }
  TQvMask* SelectionMask() { return selection_.get(); }

 private:
  struct Registration {
    int32_t handle;
    std::function<void()> on_change;
    std::function<void()> on_destroy;
  };
  std::unique_ptr<TQvBitmap> bitmap_;
  std::unique_ptr<TQvMask> selection_;
  std::vector<Registration> registrations_;
  int32_t next_handle_ = 0;
  int64_t update_count_ = 0;
  int64_t image_change_count_ = 0;
};

}  // namespace qv
