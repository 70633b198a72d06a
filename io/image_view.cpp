#include "io/image_view.h"

namespace qv {

// The I/O component is made before it is bound to the view, so its parameter set starts without
// the view's resolution (DpiX and DpiY 0), as the window's component always has.
TQvImageView::TQvImageView() : io_(std::make_unique<TQvImageIO>()), proc_(std::make_unique<TQvImageProc>()) {
  io_->SetAttachedView(this);
  proc_->SetAttachedView(this);
}

TQvImageView::~TQvImageView() {
  proc_->SetAttachedView(nullptr);
  io_->SetAttachedView(nullptr);
}

}  // namespace qv
