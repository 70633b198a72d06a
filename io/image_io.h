#pragma once
// TQvImageIO: the component through which every image enters and leaves. It picks the format by
// extension, type number or content, runs that format's reader or writer with a progress record,
// applies the common after-load steps and tells an attached view that the image changed.
//
// Failure signal: `Aborting`. It is set before a file is opened, cleared once it is open, and set by
// readers and writers when they fail. Files that cannot be opened or created raise EQvFileError.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/embedded_metadata.h"
#include "image/format_table.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "image/row_source.h"
#include "io/jpeg/jpeg_codec.h"  // DefaultDpiX, DefaultDpiY
#include "sys/stream.h"

namespace qv {

class TQvImageView;
struct TFormatCodec;

// A file that cannot be opened or created; the message names it ("无法打开文件 /x/a.jpg").
class EQvFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  EQvFileError(const std::string& message, std::string reason) : std::runtime_error(message), reason_(std::move(reason)) {}
  // The system's reason ("No space left on device"), when one is known.
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

class TQvImageIO;

// Saves write "<folder>/.qvsave-XXXXXXXXXX" first and rename it over the destination when complete.
inline constexpr const char* kSaveTempPrefix = ".qvsave-";

// One record of the format registry. Built-in formats have no hooks of their own (their work is
// done through the format table, io/formats.h); their presence flags say what can be read and
// written. Formats added at run time bring hooks.
struct TQvFormatRecord {
  TQvFileFormatInfo Info;
  // Reads the stream into the component's buffer and parameter set; failure sets Aborting.
  std::function<void(TQvImageIO& io, sys::Stream& stream, TProgressRec& progress)> Read;
  std::function<void(TQvImageIO& io, sys::Stream& stream, TProgressRec& progress)> Write;
  // True when the stream (at its start position) holds this format.
  std::function<bool(sys::Stream& stream)> ContentTest;
  bool HasRead() const { return Info.CanRead; }
  bool HasWrite() const { return Info.CanWrite; }
};

class TQvImageIO : public TIOParamsOwner {
 public:
  TQvImageIO();
  ~TQvImageIO() override;
  TQvImageIO(const TQvImageIO&) = delete;
  TQvImageIO& operator=(const TQvImageIO&) = delete;

  // --- binding ---
  TQvBitmap* Bitmap() { return bitmap_; }
  TQvImageView* AttachedView() const { return view_; }
  // Drops the own buffer and works on the view's (null: back to an own buffer).
  void SetAttachedView(TQvImageView* view);
  TIOParamsVals& Params() { return *params_; }
  const TIOParamsVals& Params() const { return *params_; }

  // --- settings and events ---
  bool Aborting = false;
  // Set by a reader that drew a picture from damaged data (truncated, corrupt segments): what it
  // found. Emptied when the next reader or writer starts.
  std::string Damage;
  // What the next loads may take for the decoded picture and the decoder beside it, in bytes; 0 for
  // no limit. A conversion sets the memory its budget granted the photo: the readers of PNG, WebP,
  // HEIF and AVIF refuse a file that would need more (Aborting) before they allocate for it.
  uint64_t DecodeMemoryLimit = 0;
  bool StreamHeaders = false;
  // File saves flush the new file before it replaces the old one, and the folder after, so that a
  // crash of the machine leaves either the old file or the whole new one.
  bool SyncSaves = true;
  // Called with the finished temporary file's descriptor just before it takes the destination's
  // name (a run's journal notes which file is about to become which photo).
  std::function<void(int fd, const std::filesystem::path& destination)> OnBeforeReplace;
  // The file whose permission bits a saved file takes (less the umask) when it replaces none: a
  // conversion names the photo it converts, so that a private photo never gives a readable output.
  // Empty: the usual 0666 less the umask. A replaced file's own permissions always win.
  std::filesystem::path NewFileModeFrom;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  TColor Background = 0;
  TQvProgressEvent OnProgress;
  std::function<void(void* sender)> OnFinishWork;
  bool NativePixelFormat() const { return params_->NativePixelFormat; }
  void SetNativePixelFormat(bool v) { params_->NativePixelFormat = v; }

  // --- loads ---
  void LoadFile(const std::filesystem::path& fileName);
  void LoadFileAs(const std::filesystem::path& fileName, int32_t fileType);
  void LoadStream(sys::Stream& stream);
  void LoadStreamAs(sys::Stream& stream, int32_t fileType);
  void LoadJpegFile(const std::filesystem::path& fileName);
  void LoadJpegStream(sys::Stream& stream);
  void LoadBmpFile(const std::filesystem::path& fileName);
  void LoadBmpStream(sys::Stream& stream);
  // The number of images the file holds, as the reader reports it.
  int32_t LoadTiffFile(const std::filesystem::path& fileName);
  void LoadTiffStream(sys::Stream& stream);
  // The formats read through an outside library (PNG, WebP, HEIF, AVIF: rows of the format table
  // with a codec): the JPEG load's frame around the row's decoder; their EXIF, XMP and ICC profile
  // reach the marker list and the EXIF fields as a JPEG's would.
  void LoadCodedFile(const std::filesystem::path& fileName, int32_t fileType);
  void LoadCodedStream(sys::Stream& stream, int32_t fileType);
  void ReadCodedHeader(sys::Stream& stream, int32_t fileType, TProgressRec& progress);

  // The photo's rows, read as they are asked for, with the parameter set filled as LoadFile fills
  // it (the buffer is left alone). Null when the format reads only whole pictures, when this file
  // cannot be read as rows (load it whole), and when its header is bad (Aborting is then set). A
  // file that cannot be opened raises EQvFileError. The rows' Damage() tells what LoadFile would
  // put in Damage, once the last row was given.
  std::unique_ptr<TRowSource> OpenRowsFile(const std::filesystem::path& fileName);

  // --- header reads (no pixels; every error gives FileType 0) ---
  void ReadFileParams(const std::filesystem::path& fileName, int32_t fileType);
  void ReadFileParamsDetected(const std::filesystem::path& fileName);
  void ReadStreamParams(sys::Stream& stream, int32_t fileType);
  void ReadStreamParamsDetected(sys::Stream& stream);
  // The header reads of all components of the process so far (file or stream): a run reads each
  // photo's header once.
  static uint64_t HeaderReads();

  // --- saves ---
  void SaveFile(const std::filesystem::path& fileName);
  void SaveStreamAs(sys::Stream& stream, int32_t fileType);
  // Writes to a temporary file beside the destination and renames it over the destination only
  // when the whole file was written: a failed save leaves an existing file as it was.
  void SaveJpegFile(const std::filesystem::path& fileName);
  void SaveJpegStream(sys::Stream& stream);
  // The same file save from rows as they come, not from the buffer (which is left alone). Rows
  // that give out before the last leave the destination as it was, with Aborting set.
  void SaveJpegRowsFile(const std::filesystem::path& fileName, TRowSource& rows);
  // PNG and WebP: the JPEG save's frame (pixel format, atomic file, metadata rebuilt as for a JPEG
  // of this buffer) around the row's encoder. Quality: JpegQuality; grey when JpegColorSpace is 1.
  void SaveCodedFile(const std::filesystem::path& fileName, int32_t fileType);
  void SaveCodedStream(sys::Stream& stream, int32_t fileType);

  // --- detection and registry ---
  int32_t DetectStreamType(sys::Stream& stream);
  int32_t DetectFileType(const std::filesystem::path& fileName, bool checkExtension);
  const TQvFormatRecord* FindFormatByType(int32_t fileType) const;
  const TQvFormatRecord* FindFormatByExtension(std::string_view ext) const;
  void RegisterFormat(const TQvFormatRecord& record);

  // --- common steps ---
  void ApplyDefaultDpi();
  // Before a reader that leaves the resolution alone when the file states none.
  void ForgetResolution();
  void AdjustDpiAspect();
  void FinishWork();

  // TIOParamsOwner
  bool ViewDpi(int32_t& dpiX, int32_t& dpiY) const override;
  std::span<const TQvFileFormatInfo> FormatRegistry() const override { return registry_info_; }

  // The extension of a file name from its last '.', lower case ("" when there is none).
  static std::string LowerExtension(const std::filesystem::path& fileName);

 private:
  TProgressRec MakeProgress();
  // Opens a file for reading; one that cannot be opened runs FinishWork and raises EQvFileError.
  std::unique_ptr<sys::FileStream> OpenForReading(const std::filesystem::path& fileName);
  // The common frame of the file loads: reset, open, read with `from`, then name, type and notices.
  void LoadFileWith(const std::filesystem::path& fileName, int32_t fileType,
                    const std::function<void(sys::Stream&)>& from);
  void LoadThroughHook(sys::Stream& stream, int32_t fileType, const std::string& fileName);
  void LoadCodedFrom(sys::Stream& stream, int32_t fileType);
  void AfterCodedLoad(const TEmbeddedMetadata& metadata, const TFormatCodec& codec);
  void EncodeCoded(sys::Stream& stream, int32_t fileType, TProgressRec& progress);
  void MakeWritable();
  void UpdateView();
  void PassDpiToView();
  void Unsupported();
  void LoadJpegFrom(sys::Stream& stream);
  void LoadBmpFrom(sys::Stream& stream);
  void ReadParamsFrom(sys::Stream& stream, int32_t fileType);
  void LoadThroughRegistry(const std::filesystem::path& fileName);
  void SaveThroughRegistry(const std::filesystem::path& fileName);
  void SaveAtomically(const std::filesystem::path& fileName,
                      const std::function<void(sys::Stream&, TProgressRec&)>& write);

  std::unique_ptr<TIOParamsVals> params_;
  std::unique_ptr<TQvBitmap> own_bitmap_;
  TQvBitmap* bitmap_ = nullptr;
  TQvImageView* view_ = nullptr;
  std::vector<TQvFormatRecord> registry_;
  std::vector<TQvFileFormatInfo> registry_info_;
};

}  // namespace qv
