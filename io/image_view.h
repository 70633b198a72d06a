#pragma once
// TQvImageView: the hidden view the window keeps for the whole photo recipe. It holds the image
// buffer (as every view does), a resolution, and one I/O component and one processing component
// bound to its buffer, and forwards the handful of calls the recipe makes.
#include <filesystem>
#include <memory>

#include "io/image_io.h"
#include "proc/image_proc.h"
#include "proc/view.h"

namespace qv {

class TQvImageView : public TQvView {
 public:
  TQvImageView();
  ~TQvImageView() override;

  // Resolution the view shows the image at; loads pass theirs here.
  int32_t DpiX = 300;
  int32_t DpiY = 300;

  TQvImageIO& IO() { return *io_; }
  TQvImageProc& Proc() { return *proc_; }
  TIOParamsVals& IOParams() { return io_->Params(); }

  void LoadFile(const std::filesystem::path& fileName) { io_->LoadFile(fileName); }
  void SaveFile(const std::filesystem::path& fileName) { io_->SaveFile(fileName); }
  void SaveJpegFile(const std::filesystem::path& fileName) { io_->SaveJpegFile(fileName); }
  void ReadFileParams(const std::filesystem::path& f, int32_t type) { io_->ReadFileParams(f, type); }
  void ReadFileParamsDetected(const std::filesystem::path& f) { io_->ReadFileParamsDetected(f); }
  void ReadStreamParams(sys::Stream& s, int32_t type) { io_->ReadStreamParams(s, type); }
  void ReadStreamParamsDetected(sys::Stream& s) { io_->ReadStreamParamsDetected(s); }
  void Resample(int32_t width, int32_t height, TResampleFilter filter) { proc_->Resample(width, height, filter); }
  void AssignParams(TQvImageView& other) { io_->Params().Assign(other.IOParams()); }
  void AssignParams(TQvImageIO& other) { io_->Params().Assign(other.Params()); }

  bool AutoUndo() const { return proc_->AutoUndo; }
  void SetAutoUndo(bool v) { proc_->AutoUndo = v; }
  bool StreamHeaders() const { return io_->StreamHeaders; }
  void SetStreamHeaders(bool v) { io_->StreamHeaders = v; }

 private:
  std::unique_ptr<TQvImageIO> io_;
  std::unique_ptr<TQvImageProc> proc_;
};

}  // namespace qv
