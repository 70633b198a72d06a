#include "io/image_io.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "image/numeric.h"
#include "io/formats.h"
#include "io/image_view.h"
#include "io/texts.h"
#include "io/tiff/lzw_decoder.h"
#include "proc/resample.h"

namespace qv {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // ASCII only, whatever the process locale (tolower('I') is no 'i' under a Turkish one).
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

TQvImageIO::TQvImageIO() : own_bitmap_(std::make_unique<TQvBitmap>()) {
  // The TIFF LZW routine is registered once, when the first component starts; a parameter set may
  // still name another one for a single load.
  static const bool lzw_installed = (InstallDefaultTiffLzwDecoder(), true);
  (void)lzw_installed;
  bitmap_ = own_bitmap_.get();
  // The traditional records, then those of the formats added since, from the format table.
  std::vector<TQvFileFormatInfo> infos = BuiltInFormats();
  for (TQvFileFormatInfo& info : AddedFormatInfos()) infos.push_back(std::move(info));
  for (const auto& info : infos) {
    TQvFormatRecord r;
    r.Info = info;
    registry_.push_back(std::move(r));
    registry_info_.push_back(info);
  }
  params_ = std::make_unique<TIOParamsVals>(this);
}

TQvImageIO::~TQvImageIO() = default;

void TQvImageIO::SetAttachedView(TQvImageView* view) {
  view_ = view;
  if (view) {
    own_bitmap_.reset();
    bitmap_ = view->Bitmap();
  } else {
    own_bitmap_ = std::make_unique<TQvBitmap>();
    bitmap_ = own_bitmap_.get();
  }
}

bool TQvImageIO::ViewDpi(int32_t& dpiX, int32_t& dpiY) const {
  if (!view_) return false;
  dpiX = view_->DpiX;
  dpiY = view_->DpiY;
  return true;
}

std::string TQvImageIO::LowerExtension(const std::filesystem::path& fileName) {
  const std::string name = fileName.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return Lower(std::string_view(name).substr(dot));
}

TProgressRec TQvImageIO::MakeProgress() {
  TProgressRec p;
  p.OnProgress = OnProgress;
  p.Sender = this;
  p.Aborting = &Aborting;
  Damage.clear();
  p.Damage = &Damage;
  p.MemoryLimit = DecodeMemoryLimit;
  return p;
}

void TQvImageIO::FinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

void TQvImageIO::UpdateView() {
  if (view_) view_->ImageChange();
}

void TQvImageIO::PassDpiToView() {
  if (!view_) return;
  view_->DpiX = params_->DpiX();
  view_->DpiY = params_->DpiY();
}

// Formats named by the dispatch whose readers and writers this program does not carry: the load or
// save fails visibly and the buffer keeps what it had.
void TQvImageIO::Unsupported() {
  Aborting = true;
  FinishWork();
}

void TQvImageIO::ApplyDefaultDpi() {
  if (params_->DpiX() < 2) params_->SetDpiX(DefaultDpiX);
  if (params_->DpiY() < 2) params_->SetDpiY(DefaultDpiY);
}

void TQvImageIO::AdjustDpiAspect() {
  TIOParamsVals& p = *params_;
  const int32_t dx = p.DpiX(), dy = p.DpiY();
  if (dx == dy || dx <= 0 || dy <= 0 || !bitmap_ || !bitmap_->HasPixels()) return;
  int64_t w = bitmap_->Width(), h = bitmap_->Height();
  // The resolutions come from the file: the new side goes through the checked conversion, and a
  // side that the buffer cannot hold leaves both the image and its resolution as they were.
  const bool taller = !(h < w);
  if (taller)
    w = Trunc64(static_cast<double>(w) / dx * dy);
  else
    h = Trunc64(static_cast<double>(h) / dy * dx);
  if (w < 1 || h < 1 || w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max()) return;
  TResampleFilter filter = rfNone;
  if (FilteredAdjustDPI) {
    bitmap_->ConvertPixelFormat(PixelFormat::Rgb24);
    filter = rfFastLinear;
  }
  TQvBitmap dest;
  dest.AllocateBuffer(static_cast<int32_t>(w), static_cast<int32_t>(h), bitmap_->PixelFormat());
  ResampleBuffer(*bitmap_, dest, filter);
  bitmap_->Assign(&dest);
  if (taller)
    p.SetDpiX(dy);
  else
    p.SetDpiY(dx);
}

// ---------------------------------------------------------------------------------------------
// Detection

int32_t TQvImageIO::DetectStreamType(sys::Stream& stream) {
  const int64_t start = stream.Position();
  try {
    for (const auto& r : registry_) {
      if (!r.ContentTest) continue;
      stream.Seek(start);
      const bool accepted = r.ContentTest(stream);
      stream.Seek(start);
      if (accepted) return r.Info.FileType;
    }
    const int64_t size = stream.Size();
    stream.Seek(start);
    std::vector<uint8_t> head(128);
    head.resize(static_cast<size_t>(std::max<int64_t>(0, stream.Read(head))));
    stream.Seek(start);
    TContentProbe probe;
    probe.head = head;
    probe.size = size;
    probe.stream = &stream;
    const int32_t type = DetectContent(probe);
    stream.Seek(start);
    return type;
  } catch (...) {
    stream.Seek(start);
    return kFileTypeNone;
  }
}

int32_t TQvImageIO::DetectFileType(const std::filesystem::path& fileName, bool checkExtension) {
  int32_t type = kFileTypeNone;
  try {
    auto stream = sys::FileStream::OpenRead(fileName);
    if (!stream) return kFileTypeNone;
    type = DetectStreamType(*stream);
  } catch (...) {
    return kFileTypeNone;
  }
  if (checkExtension && type != kFileTypeNone) {
    // The extension's format: the load dispatch's row (which also knows ".jfif"), else the registry.
    const std::string ext = LowerExtension(fileName);
    int32_t named = kFileTypeNone;
    if (const TFormatRow* row = FormatForLoadExtension(ext)) {
      named = row->fileType;
    } else if (const TQvFormatRecord* rec = FindFormatByExtension(ext.empty() ? ext : ext.substr(1))) {
      named = rec->Info.FileType;
    }
    if (named == kFileTypeNone) return kFileTypeNone;
    if (type == kFileTypeIco || type == kFileTypeCur) return named;
    if (named != type) return kFileTypeNone;
  }
  return type;
}

// ---------------------------------------------------------------------------------------------
// Registry

const TQvFormatRecord* TQvImageIO::FindFormatByType(int32_t fileType) const {
  for (const auto& r : registry_)
    if (r.Info.FileType == fileType) return &r;
  return nullptr;
}

const TQvFormatRecord* TQvImageIO::FindFormatByExtension(std::string_view ext) const {
  const std::string want = Lower(ext);
  for (const auto& r : registry_) {
    const std::string list = Lower(r.Info.Extensions);
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      if (list.compare(start, end - start, want) == 0) return &r;
      start = end + 1;
    }
  }
  return nullptr;
}

void TQvImageIO::RegisterFormat(const TQvFormatRecord& record) {
  registry_.push_back(record);
  registry_info_.push_back(record.Info);
}

}  // namespace qv
