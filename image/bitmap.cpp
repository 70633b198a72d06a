/*
 * Keeps an image's pixels either in a zero-filled block from the shared pixel pool or in a
 * temporary file, picking the place by comparing the buffer size with FileThreshold. Memory rows
 * lie bottom-up in the block, while file rows lie top-down and are fetched one at a time into a
 * scratch row by RowPointer, or into separate buffers by LockRow. RowAccess decides whether a
 * fetched file row is read first and written back later, so writers must call
 * ReleaseCurrentFileRow after their last row or the final row never reaches the file. Resizing,
 * relocating and copying all move storage into a temporary bitmap, allocate afresh and copy rows,
 * palette and alpha plane back.
 */
#include "image/bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <utility>

#include "image/numeric.h"
#include "sys/memory_info.h"
#include "sys/pixel_memory.h"

namespace qv {

// -1 means unset: each new bitmap then asks ComputeFileThreshold instead.
int64_t DefaultFileThreshold = -1;

// Half of the available physical memory, or 32 MiB when the query gives zero or less; with 8 GiB
// free, buffers above 4 GiB go to a temporary file.
int64_t ComputeFileThreshold() {
  int64_t avail = sys::AvailablePhysicalMemory();
  if (avail <= 0) return 32 * 1024 * 1024;
  return avail / 2;
}

// Blocks come from the shared pool, so they are handed back to it rather than freed.
void TQvBitmap::FreeDeleter::operator()(uint8_t* p) const { sys::PixelBlockPool::Shared().Release(p); }

namespace {

// Mono1 and None give 0 here, which CopyRectTo reads as "not byte-addressed"; Mono1 is copied bit
// by bit there.
int BytesPerPixel(PixelFormat f) {
  switch (f) {
    case PixelFormat::Palette8:
    case PixelFormat::Gray8: return 1;
    case PixelFormat::Gray16: return 2;
    case PixelFormat::Rgb24: return 3;
    case PixelFormat::Float32: return 4;
    default: return 0;
  }
}

}  // namespace

TQvBitmap::TQvBitmap()
    : FileThreshold(DefaultFileThreshold != -1 ? DefaultFileThreshold : ComputeFileThreshold()),
      file_store_(std::make_unique<TQvFileBuffer>()) {}

TQvBitmap::~TQvBitmap() { FreeStorage(); }

// ---------------------------------------------------------------------------------------------
// Storage

void TQvBitmap::AllocatePalette() {
  palette_ = std::make_unique<TRGB[]>(256);  // value-initialised: black
  palette_count_ = 256;
}

// Width, height and format are recorded even when no block is made (a zero or negative side, or no
// format), so a later SetWidth or SetHeight can allocate from them.
void TQvBitmap::AllocateBuffer(int32_t width, int32_t height, qv::PixelFormat format) {
  // Drops the old block, palette and alpha plane but keeps format_ and location_, so the place
  // chosen earlier weighs in below.
  FreeStorage();
  width_ = width;
  height_ = height;
  format_ = format;
  AllWhite = false;
  if (width <= 0 || height <= 0 || format == qv::PixelFormat::None) return;
  if (location_ == qvTBitmap) location_ = qvMemoryBlock;

  if (format == qv::PixelFormat::Palette8) AllocatePalette();
  bit_count_ = BitsPerPixel(format);
  row_len_ = RowLength(width, bit_count_, RowAlignBits);
  const int64_t size = int64_t(row_len_) * height;  // both below 2^31: no overflow in 64 bits
  // Only a target whose ptrdiff_t is narrower than 64 bits can exceed this; storage is freed
  // before the throw so no half-set buffer remains.
  if (static_cast<uint64_t>(size) > static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max())) {
    FreeStorage();
    throw EQvImageTooLarge("image too large");
  }

  // A size equal to the threshold keeps whichever place was chosen before.
  if (location_ == qvTempFile && size < FileThreshold) location_ = qvMemoryBlock;
  if (location_ == qvMemoryBlock && size > FileThreshold) location_ = qvTempFile;
  // A file that cannot be created falls back to memory rather than failing.
  if (location_ == qvTempFile && !file_store_->Create(size)) location_ = qvMemoryBlock;

  if (location_ == qvMemoryBlock) {
    // Zero-filled: readers that leave pixels unwritten must never show an earlier image.
    uint8_t* p = sys::PixelBlockPool::Shared().Acquire(static_cast<size_t>(size));
    if (!p) {
      FreeStorage();
      throw std::bad_alloc();
    }
    owned_block_.reset(p);
    block_ = p;
  }
}

// format_ and location_ survive, so AllocateBuffer can reuse them.
void TQvBitmap::FreeStorage() {
  alpha_.reset();
  palette_.reset();
  palette_count_ = 0;
  current_row_ = FileRow{};
  locked_rows_.clear();
  file_store_->Close();
  owned_block_.reset();
  block_ = nullptr;
  width_ = height_ = bit_count_ = row_len_ = 0;
}

// The block is not put in owned_block_, so FreeStorage never releases it: the caller keeps
// ownership and must keep it alive while attached.
void TQvBitmap::AttachMemory(uint8_t* block, int32_t width, int32_t height, qv::PixelFormat format) {
  FreeStorage();
  location_ = qvMemoryBlock;
  width_ = width;
  height_ = height;
  format_ = format;
  bit_count_ = BitsPerPixel(format);
  row_len_ = RowLength(width, bit_count_, RowAlignBits);
  block_ = block;
  if (format == qv::PixelFormat::Palette8) AllocatePalette();
  AllWhite = false;
}

// Pending file rows are flushed first so the file handed over holds every written pixel. This
// bitmap is left empty with no format but keeps its own location_. The target's emptied store is
// swapped in and then closed.
void TQvBitmap::MoveStorageTo(TQvBitmap& target) {
  if (&target == this) return;
  ReleaseCurrentFileRow();
  UnlockAllRows();
  target.FreeStorage();
  std::swap(target.file_store_, file_store_);  // target's fresh store comes back to us
  target.owned_block_ = std::move(owned_block_);
  target.block_ = std::exchange(block_, nullptr);
  target.palette_ = std::move(palette_);
  target.palette_count_ = std::exchange(palette_count_, 0);
  target.alpha_ = std::move(alpha_);
  target.width_ = std::exchange(width_, 0);
  target.height_ = std::exchange(height_, 0);
  target.bit_count_ = std::exchange(bit_count_, 0);
  target.row_len_ = std::exchange(row_len_, 0);
  target.format_ = std::exchange(format_, qv::PixelFormat::None);
  target.location_ = location_;
  target.AllWhite = std::exchange(AllWhite, false);
  target.RowAlignBits = RowAlignBits;
  target.MonoConversion = MonoConversion;
  file_store_->Close();
}

// Contents travel through a temporary bitmap: storage moves out, a buffer of the same size is
// allocated at the new place, and rows, palette, AllWhite and alpha plane come back.
void TQvBitmap::SetLocation(TQvLocation location) {
  if (location == qvTBitmap) location = qvMemoryBlock;  // nothing here draws on screen
  if (location == location_) return;
  TQvBitmap tmp;
  MoveStorageTo(tmp);
  location_ = location;
  AllocateBuffer(tmp.width_, tmp.height_, tmp.format_);
  CopyRowsFrom(tmp);
  CopyPaletteFrom(tmp);
  AllWhite = tmp.AllWhite;
  TakeAlphaPlaneFrom(tmp);
}

void TQvBitmap::CopyPaletteFrom(const TQvBitmap& other) {
  // Copies only when both sides have a palette; all 256 entries are taken, whatever the count.
  if (!other.palette_ || !palette_) return;
  std::copy_n(other.palette_.get(), 256, palette_.get());
  palette_count_ = other.palette_count_;
}

void TQvBitmap::TakeAlphaPlaneFrom(TQvBitmap& other) {
  // An alpha plane never carries an alpha plane of its own.
  if (IsAlphaPlane) return;
  alpha_ = std::move(other.alpha_);
}

// Copies min(RowLen) bytes of min(Height) rows, the source read-only, this buffer write-only.
void TQvBitmap::CopyRowsFrom(TQvBitmap& source) {
  if (!HasPixels() || !source.HasPixels()) return;
  RowAccessScope src_access(source, kAccessRead);
  RowAccessScope dst_access(*this, kAccessWrite);
  const int32_t rows = std::min(height_, source.height_);
  const size_t bytes = static_cast<size_t>(std::min(row_len_, source.row_len_));
  // The gather write needs full destination rows in order: row y at offset y × RowLen, which is
  // the file layout RowPointer reads.
  if (location_ == qvTempFile && source.location_ != qvTempFile && bytes == static_cast<size_t>(row_len_)) {
    // Memory into a file (an undo copy): whole rows, all written in one pass from where they lie.
    ReleaseCurrentFileRow();
    UnlockAllRows();
    std::vector<std::span<const uint8_t>> pieces;
    pieces.reserve(static_cast<size_t>(rows));
    for (int32_t y = 0; y < rows; ++y) pieces.emplace_back(source.RowPointer(y), bytes);
    // If the gather write fails, the row-by-row loop below writes the rows again.
    if (file_store_->WriteGatherAt(pieces, 0)) return;
  }
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = source.RowPointer(y);
    std::memcpy(RowPointer(y), s, bytes);  // distinct buffers: both addresses stay valid
  }
  // Flushes the last destination row when this buffer is file-located.
  ReleaseCurrentFileRow();
}

// ---------------------------------------------------------------------------------------------
// Row access

void TQvBitmap::ReleaseCurrentFileRow() {
  // Rows fetched read-only are dropped without a write.
  if (current_row_.row >= 0 && (current_row_.access & kAccessWrite)) {
    file_store_->WriteAt(current_row_.data.get(), row_len_, int64_t(row_len_) * current_row_.row);
  }
  current_row_.row = -1;
}

// Memory rows are stored bottom-up: with height 3 and RowLen 12, row 0 starts at byte 24 and row 2
// at byte 0. File rows are top-down at row × RowLen.
uint8_t* TQvBitmap::RowPointer(int32_t row) {
  if (location_ != qvTempFile) return block_ + int64_t(row_len_) * (height_ - 1 - row);
  // Fetching a new row first writes back the previous one when it was fetched for writing.
  ReleaseCurrentFileRow();
  // The block is reused from row to row; the contract is the same as a fresh one (only the address
  // of the last call is valid), without an allocation per row.
  if (!current_row_.data) current_row_.data = std::make_unique<uint8_t[]>(static_cast<size_t>(row_len_));
  current_row_.row = row;
  current_row_.access = RowAccess;
  if (RowAccess & kAccessRead) {
    // A failed read yields a zeroed row rather than the previous row's bytes.
    if (!file_store_->ReadAt(current_row_.data.get(), row_len_, int64_t(row_len_) * row))
      std::memset(current_row_.data.get(), 0, static_cast<size_t>(row_len_));
  }
  return current_row_.data.get();
}

// Each lock gets its own buffer, so several file rows can be held at once; the index for UnlockRow
// is the order of locking. Memory bitmaps push nothing and return the row in place.
uint8_t* TQvBitmap::LockRow(int32_t row) {
  if (location_ != qvTempFile) return RowPointer(row);
  FileRow locked;
  locked.row = row;
  locked.access = RowAccess;
  locked.data = std::make_unique<uint8_t[]>(static_cast<size_t>(row_len_));
  if (RowAccess & kAccessRead) file_store_->ReadAt(locked.data.get(), row_len_, int64_t(row_len_) * row);
  locked_rows_.push_back(std::move(locked));
  return locked_rows_.back().data.get();
}

// Indexes stay stable while rows are unlocked one by one; the list empties once all are released.
void TQvBitmap::UnlockRow(int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(locked_rows_.size())) return;
  FileRow& r = locked_rows_[static_cast<size_t>(index)];
  if (r.data && r.row >= 0 && (r.access & kAccessWrite))
    file_store_->WriteAt(r.data.get(), row_len_, int64_t(row_len_) * r.row);
  r.data.reset();
  r.row = -1;
  // Once every entry is unlocked the list is cleared, so new locks start again at index 0.
  if (std::all_of(locked_rows_.begin(), locked_rows_.end(), [](const FileRow& f) { return !f.data; }))
    locked_rows_.clear();
}

void TQvBitmap::UnlockAllRows() {
  // Runs from the back so every index stays valid while rows are unlocked.
  for (int32_t i = static_cast<int32_t>(locked_rows_.size()) - 1; i >= 0; --i) UnlockRow(i);
  locked_rows_.clear();
}

// ---------------------------------------------------------------------------------------------
// Assign

void TQvBitmap::Assign(TQvBaseBitmap* source_base) {
  // Sources that are not TQvBitmap, and self-assignment, leave this bitmap untouched.
  auto* source = dynamic_cast<TQvBitmap*>(source_base);
  if (!source || source == this) return;
  FreeStorage();
  RowAlignBits = source->RowAlignBits;
  AllocateBuffer(source->width_, source->height_, source->format_);
  AllWhite = source->AllWhite;

  if (HasPixels() && source->HasPixels()) {
    // File to file copies the whole store at once, after flushing pending rows on both sides.
    if (location_ == qvTempFile && source->location_ == qvTempFile) {
      source->ReleaseCurrentFileRow();
      source->UnlockAllRows();
      ReleaseCurrentFileRow();
      UnlockAllRows();
      source->file_store_->CopyTo(*file_store_, int64_t(row_len_) * height_, 0);
    } else {
      CopyRowsFrom(*source);
    }
  }
  // The alpha plane is rebuilt as a child in the same location as this buffer.
  if (!IsAlphaPlane && source->alpha_) {
    alpha_ = std::make_unique<TQvBitmap>();
    alpha_->IsAlphaPlane = true;
    alpha_->location_ = location_;
    alpha_->Assign(source->alpha_.get());
  }
  CopyPaletteFrom(*source);
  MonoConversion = source->MonoConversion;
}

// ---------------------------------------------------------------------------------------------
// Alpha plane and masks

TQvBitmap& TQvBitmap::AlphaPlane() {
  // Created on first use as an opaque (255) Gray8 plane of the same size, sharing the threshold.
  if (IsAlphaPlane) return *this;
  if (!alpha_) {
    alpha_ = std::make_unique<TQvBitmap>();
    alpha_->IsAlphaPlane = true;
    alpha_->location_ = location_ == qvTBitmap ? qvMemoryBlock : location_;
    alpha_->FileThreshold = FileThreshold;
    alpha_->AllocateBuffer(width_, height_, qv::PixelFormat::Gray8);
    alpha_->Fill(255);
  }
  return *alpha_;
}

void TQvBitmap::DropAlphaPlane() {
  if (!IsAlphaPlane) alpha_.reset();
}

void TQvBitmap::CopyFromMask(const TQvMask* mask) {
  // No mask means everything selected: the current buffer is filled with 255 and keeps its size.
  if (!mask) {
    Fill(255);
    return;
  }
  // A 1-bit mask becomes Mono1; any other depth becomes Gray8.
  AllocateBuffer(mask->Width(), mask->Height(), mask->Bits() == 1 ? qv::PixelFormat::Mono1 : qv::PixelFormat::Gray8);
  if (HasPixels()) {
    RowAccessScope access(*this, kAccessWrite);
    const size_t bytes = static_cast<size_t>(std::min(row_len_, mask->RowLen()));
    for (int32_t y = 0; y < height_; ++y) std::memcpy(RowPointer(y), mask->RowAddress(y), bytes);
    ReleaseCurrentFileRow();
  }
  AllWhite = mask->Full;
}

void TQvBitmap::CopyToMask(TQvMask& mask) {
  // Other formats leave the mask untouched.
  if (format_ != qv::PixelFormat::Mono1 && format_ != qv::PixelFormat::Gray8) return;
  const int bits = format_ == qv::PixelFormat::Mono1 ? 1 : 8;
  mask.Allocate(width_, height_, bits);
  if (!HasPixels()) return;
  RowAccessScope access(*this, kAccessRead);
  const size_t bytes = static_cast<size_t>(std::min(row_len_, mask.RowLen()));
  for (int32_t y = 0; y < height_; ++y) {
    std::memcpy(mask.RowAddress(y), RowPointer(y), bytes);
    // Keep the bounding box honest: the operation frame reads it as the selection's extent.
    for (int32_t x = 0; x < width_; ++x) {
      // The first set pixel starts the box and later ones widen it; set pixels at (5,2) and (1,7)
      // give left 1, right 5, top 2, bottom 7.
      if (mask.GetPixel(x, y) == 0) continue;
      if (mask.IsEmpty()) {
        mask.left = mask.right = x;
        mask.top = mask.bottom = y;
      } else {
        mask.left = std::min(mask.left, x);
        mask.right = std::max(mask.right, x);
        mask.top = std::min(mask.top, y);
        mask.bottom = std::max(mask.bottom, y);
      }
    }
  }
  mask.Full = AllWhite;
}

// ---------------------------------------------------------------------------------------------
// Palette

TRGB TQvBitmap::GetPaletteEntry(int32_t i) const {
  // Out-of-range indexes and missing palettes read as black (value-initialised TRGB).
  if (!palette_ || i < 0 || i >= palette_count_ || i >= 256) return TRGB{};
  return palette_[static_cast<size_t>(i)];
}

void TQvBitmap::SetPaletteEntry(int32_t i, TRGB colour) {
  if (!palette_ || i < 0 || i >= palette_count_ || i >= 256) return;
  palette_[static_cast<size_t>(i)] = colour;
}

// ---------------------------------------------------------------------------------------------
// Fill

namespace {

// Mono1 is MSB-first: x = 10 touches byte 1, bit 0x20, and any positive b sets it. Gray16 is
// little-endian; Rgb24 is stored blue, green, red.
void FillPixels(uint8_t* row, PixelFormat f, int32_t x0, int32_t count, int64_t b, double value) {
  switch (f) {
    case PixelFormat::Mono1:
      for (int32_t x = x0; x < x0 + count; ++x) {
        uint8_t bit = 0x80 >> (x & 7);
        if (b > 0)
          row[x >> 3] |= bit;
        else
          row[x >> 3] &= uint8_t(~bit);
      }
      break;
    case PixelFormat::Palette8:
    case PixelFormat::Gray8: std::memset(row + x0, static_cast<uint8_t>(b), static_cast<size_t>(count)); break;
    case PixelFormat::Gray16:
      for (int32_t x = x0; x < x0 + count; ++x) {
        row[2 * x] = static_cast<uint8_t>(b);
        row[2 * x + 1] = static_cast<uint8_t>(b >> 8);
      }
      break;
    case PixelFormat::Rgb24: {
      const TRGB c = RgbOf(static_cast<TColor>(b));
      for (int32_t x = x0; x < x0 + count; ++x) {
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
      }
      break;
    }
    case PixelFormat::Float32: {
      const float v = static_cast<float>(value);
      for (int32_t x = x0; x < x0 + count; ++x) std::memcpy(row + 4 * size_t(x), &v, 4);
      break;
    }
    case PixelFormat::None: break;
  }
}

}  // namespace

void TQvBitmap::Fill(double value) {
  // AllWhite is set from the format before the pixel check, so a bitmap with a format but no
  // pixels still records it; None returns before.
  const int64_t b = Trunc64(value);
  switch (format_) {
    case qv::PixelFormat::Mono1: AllWhite = b > 0; break;
    case qv::PixelFormat::Palette8:
    case qv::PixelFormat::Gray8: AllWhite = (b & 0xFF) == 255; break;
    case qv::PixelFormat::Gray16: AllWhite = (b & 0xFFFF) == 65535; break;
    case qv::PixelFormat::Rgb24: AllWhite = (b & 0xFFFFFF) == 0xFFFFFF; break;
    case qv::PixelFormat::Float32: AllWhite = value == 1.0; break;
    case qv::PixelFormat::None: return;
  }
  if (!HasPixels()) return;
  RowAccessScope access(*this, kAccessWrite);
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* row = RowPointer(y);
    if (format_ == qv::PixelFormat::Mono1) {
      // Mono1 rows are set whole, padding bits included.
      std::memset(row, b > 0 ? 0xFF : 0x00, static_cast<size_t>(row_len_));
    } else {
      FillPixels(row, format_, 0, width_, b, value);
    }
  }
  ReleaseCurrentFileRow();
}

void TQvBitmap::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double value) {
  if (!HasPixels()) return;
  // Corners are inclusive and clamped: x1 = -5, x2 = 3 on a 10-wide image fills columns 0 to 3.
  x1 = std::clamp(x1, 0, width_ - 1);
  x2 = std::clamp(x2, 0, width_ - 1);
  y1 = std::clamp(y1, 0, height_ - 1);
  y2 = std::clamp(y2, 0, height_ - 1);
  if (x1 > x2 || y1 > y2) return;
  const int64_t b = Trunc64(value);
  for (int32_t y = y1; y <= y2; ++y)
    FillPixels(RowPointer(y), format_, x1, x2 - x1 + 1, b, static_cast<double>(b));
  ReleaseCurrentFileRow();
}

// ---------------------------------------------------------------------------------------------
// Geometry

// A buffer that has a format and a size on the other side gets pixels at the new size, also when
// it had none before (a zero side): only recording the value would report pixels that were never
// allocated.
void TQvBitmap::SetWidth(int32_t w) {
  if (w == width_) return;
  if (alpha_) alpha_->SetWidth(w);
  // Without a format, or with no height yet, only the number is recorded, since there is nothing
  // to allocate.
  if (format_ == qv::PixelFormat::None || height_ <= 0) {
    width_ = w;
    return;
  }
  ReallocateKeepingPixels(w, height_);
}

void TQvBitmap::SetHeight(int32_t h) {
  if (h == height_) return;
  if (alpha_) alpha_->SetHeight(h);
  if (format_ == qv::PixelFormat::None || width_ <= 0) {
    height_ = h;
    return;
  }
  ReallocateKeepingPixels(width_, h);
}

// A new size with the pixels that still fit (top-left anchored), the palette and the alpha plane.
void TQvBitmap::ReallocateKeepingPixels(int32_t w, int32_t h) {
  TQvBitmap tmp;
  MoveStorageTo(tmp);
  AllocateBuffer(w, h, tmp.format_);
  CopyRowsFrom(tmp);
  CopyPaletteFrom(tmp);
  TakeAlphaPlaneFrom(tmp);
  AllWhite = false;
}

// The old image is placed into a new canvas filled with `fill`; a shrinking side keeps the left,
// centre or right strip (top, centre, bottom), a growing one puts the old image there. The alpha
// plane goes through the same steps with `alpha_fill`.
void TQvBitmap::ResizeCanvas(int32_t w, int32_t h, double fill, double alpha_fill, int h_align, int v_align) {
  // The alpha plane is taken out first: the final MoveStorageTo frees this bitmap's storage, alpha
  // plane included.
  std::unique_ptr<TQvBitmap> alpha = IsAlphaPlane ? nullptr : std::move(alpha_);
  const int32_t old_w = width_, old_h = height_;
  // Centre (1): new 10, old 4 gives 3; right or bottom (2) gives 6. Shrinking 10 to 4 centred
  // gives -3, which CopyRectTo clips so the source starts at column 3.
  auto offset = [](int align, int32_t now, int32_t old) -> int32_t {
    if (align == 1) return (now - old) / 2;
    if (align == 2) return now - old;
    return 0;
  };
  const int32_t dx = offset(h_align, w, old_w), dy = offset(v_align, h, old_h);

  if (!HasPixels()) {
    // Nothing to place: a buffer with a format becomes a canvas of the new size, all `fill`.
    if (format_ == qv::PixelFormat::None) {
      width_ = w;
      height_ = h;
    } else {
      AllocateBuffer(w, h, format_);
      if (HasPixels()) Fill(fill);
    }
  } else {
    TQvBitmap canvas;
    canvas.location_ = location_;
    canvas.FileThreshold = FileThreshold;
    canvas.RowAlignBits = RowAlignBits;
    canvas.AllocateBuffer(w, h, format_);
    canvas.CopyPaletteFrom(*this);
    canvas.Fill(fill);
    CopyRectTo(canvas, 0, 0, dx, dy, old_w, old_h);
    // MoveStorageTo copies the canvas's MonoConversion onto this bitmap, so this bitmap's own
    // value is saved and restored.
    const uint8_t mono = MonoConversion;
    canvas.MoveStorageTo(*this);
    MonoConversion = mono;
    AllWhite = false;
  }
  if (alpha) {
    alpha->ResizeCanvas(w, h, alpha_fill, alpha_fill, h_align, v_align);
    alpha_ = std::move(alpha);
  }
}

void TQvBitmap::CopyRectTo(TQvBitmap& dest, int32_t src_x, int32_t src_y, int32_t dest_x, int32_t dest_y,
                           int32_t width, int32_t height) {
  if (!HasPixels() || !dest.HasPixels()) return;
  int64_t sx = src_x, sy = src_y, dx = dest_x, dy = dest_y, w = width, h = height;
  // A negative destination cuts the rectangle and shifts the source: dest_x = -3 with width 10
  // gives width 7 starting at source column 3.
  if (dx < 0) {
    w += dx;
    sx -= dx;
    dx = 0;
  }
  if (dy < 0) {
    h += dy;
    sy -= dy;
    dy = 0;
  }
  sx = std::clamp<int64_t>(sx, 0, width_);
  sy = std::clamp<int64_t>(sy, 0, height_);
  dx = std::clamp<int64_t>(dx, 0, dest.width_);
  dy = std::clamp<int64_t>(dy, 0, dest.height_);
  w = std::min({w, int64_t(width_) - sx, int64_t(dest.width_) - dx});
  h = std::min({h, int64_t(height_) - sy, int64_t(dest.height_) - dy});
  if (w <= 0 || h <= 0) return;

  const qv::PixelFormat sf = format_, df = dest.format_;
  const bool mono_to_mono = sf == PixelFormat::Mono1 && df == PixelFormat::Mono1;
  const bool mono_to_rgb = sf == PixelFormat::Mono1 && df == PixelFormat::Rgb24;
  const bool same = sf == df && BytesPerPixel(sf) > 0;
  // Any other format pair copies nothing.
  if (!mono_to_mono && !mono_to_rgb && !same) return;

  // The source row is copied out first, so copying within one buffer (or between file rows) is safe.
  // Within one buffer the rows are both read and written (a file-located row fetched read-only would
  // never be written back), and a copy downwards runs bottom-up so that no source row is overwritten
  // before it is read.
  const bool within = &dest == this;
  std::vector<uint8_t> src_row(static_cast<size_t>(row_len_));
  RowAccessScope src_access(*this, within ? kAccessReadWrite : kAccessRead);
  const bool bottom_up = within && dy > sy;
  for (int64_t i = 0; i < h; ++i) {
    const int64_t y = bottom_up ? h - 1 - i : i;
    std::memcpy(src_row.data(), RowPointer(static_cast<int32_t>(sy + y)), src_row.size());
    uint8_t* d = dest.RowPointer(static_cast<int32_t>(dy + y));
    if (same) {
      const int bpp = BytesPerPixel(sf);
      std::memcpy(d + dx * bpp, src_row.data() + sx * bpp, static_cast<size_t>(w * bpp));
    } else {
      for (int64_t x = 0; x < w; ++x) {
        const int64_t s = sx + x;
        // A set Mono1 bit counts as white.
        const bool white = src_row[static_cast<size_t>(s >> 3)] & (0x80 >> (s & 7));
        const int64_t t = dx + x;
        if (mono_to_mono) {
          const uint8_t bit = static_cast<uint8_t>(0x80 >> (t & 7));
          if (white)
            d[t >> 3] |= bit;
          else
            d[t >> 3] &= static_cast<uint8_t>(~bit);
        } else {
          std::memset(d + 3 * t, white ? 255 : 0, 3);
        }
      }
    }
  }
  // Flushes file-located rows; the source is flushed too unless it is the destination.
  dest.ReleaseCurrentFileRow();
  if (!within) ReleaseCurrentFileRow();
}

// ---------------------------------------------------------------------------------------------
// Whole-image tests

void TQvBitmap::UpdateAllWhite() {
  AllWhite = false;
  if (!HasPixels()) return;
  RowAccessScope access(*this, kAccessRead);
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* row = RowPointer(y);
    // All RowLen bytes are tested, padding included, so padding bytes other than 255 make the
    // answer false.
    for (int32_t i = 0; i < row_len_; ++i)
      if (row[i] != 255) return;
  }
  AllWhite = true;
}

bool TQvBitmap::IsGrey() {
  // Palette images are judged by their palette entries, not by which indexes the pixels use.
  if (format_ == qv::PixelFormat::Palette8) {
    for (int32_t i = 0; i < std::min(palette_count_, 256); ++i) {
      const TRGB& c = palette_[static_cast<size_t>(i)];
      if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
  }
  // Gray and mono formats, and RGB buffers without pixels, count as grey.
  if (format_ != qv::PixelFormat::Rgb24 || !HasPixels()) return true;
  RowAccessScope access(*this, kAccessRead);
  for (int32_t y = 0; y < height_; ++y) {
    const uint8_t* p = RowPointer(y);
    for (int32_t x = 0; x < width_; ++x, p += 3)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

// count is in pixels of 3 bytes; swapping bytes 0 and 2 turns blue-green-red into red-green-blue
// and back.
void SwapRedBlue(uint8_t* row, int32_t count) {
  for (int32_t i = 0; i < count; ++i, row += 3) std::swap(row[0], row[2]);
}

}  // namespace qv
