#pragma once
// TQvBitmap: the in-memory raster image. Rows are addressed top to bottom through RowPointer,
// whichever place holds them: one memory block (rows stored bottom-up) or a temporary file (rows
// stored top-down, paged one row at a time). Large images go to the file automatically.
#include <cstdint>
#include <memory>
#include <vector>

#include "image/file_buffer.h"
#include "image/mask.h"
#include "image/pixel_format.h"

namespace qv {

// Where the pixel rows live. qvTBitmap (a platform bitmap for on-screen drawing) is kept for its
// value only: this program never draws a buffer, and asking for it gives a memory block.
enum TQvLocation : uint8_t { qvMemoryBlock = 0, qvTempFile = 1, qvTBitmap = 2 };

// Process-wide memory threshold for new buffers; −1 (the start value) means "half of the available
// physical memory at allocation time".
extern int64_t DefaultFileThreshold;
// Half of the available physical memory as a 64-bit count, or 32 MiB when the system reports none.
int64_t ComputeFileThreshold();

class TQvBitmap;

class TQvBaseBitmap {
 public:
  virtual ~TQvBaseBitmap() = default;
  virtual uint8_t* RowPointer(int32_t row) = 0;
  virtual int32_t BitCount() const = 0;
  virtual int32_t Height() const = 0;
  virtual int32_t Width() const = 0;
  virtual qv::PixelFormat PixelFormat() const = 0;
  virtual int32_t RowLen() const = 0;
  virtual void AllocateBuffer(int32_t width, int32_t height, qv::PixelFormat format) = 0;
  virtual void Assign(TQvBaseBitmap* source) = 0;

  // kAccessRead / kAccessWrite / kAccessReadWrite; matters only for file-located rows.
  uint8_t RowAccess = kAccessReadWrite;
};

class TQvBitmap : public TQvBaseBitmap {
 public:
  TQvBitmap();
  TQvBitmap(const TQvBitmap&) = delete;
  TQvBitmap& operator=(const TQvBitmap&) = delete;
  ~TQvBitmap() override;

  // --- the base interface ---
  // No range check: callers stay within 0..Height−1. On a file-located buffer only the address of
  // the last call is valid (the previous row is written back first).
  uint8_t* RowPointer(int32_t row) override;
  int32_t BitCount() const override { return bit_count_; }
  int32_t Height() const override { return height_; }
  int32_t Width() const override { return width_; }
  qv::PixelFormat PixelFormat() const override { return format_; }
  int32_t RowLen() const override { return row_len_; }
  // Discards the old pixels; zero-filled new pixels. A zero or negative size, or None, leaves a
  // buffer without pixels that still reports the given size.
  void AllocateBuffer(int32_t width, int32_t height, qv::PixelFormat format) override;
  // Copies another TQvBitmap (pixels, alpha plane, palette, MonoConversion); anything else is ignored.
  void Assign(TQvBaseBitmap* source) override;

  // Pixels exist only where rows were actually allocated: a memory block, or an open temporary file.
  bool HasPixels() const {
    return format_ != qv::PixelFormat::None && width_ > 0 && height_ > 0 && row_len_ > 0 &&
           (block_ || (location_ == qvTempFile && file_store_ && file_store_->IsOpen()));
  }

  // --- conversion (rules in pixel_convert.cpp) ---
  void ConvertPixelFormat(qv::PixelFormat format);
  TRGB GetPixelRgb(int32_t x, int32_t y);
  void SetPixelRgb(int32_t x, int32_t y, TRGB colour);

  // --- geometry ---
  void SetWidth(int32_t w);
  void SetHeight(int32_t h);
  void ResizeCanvas(int32_t w, int32_t h, double fill, double alpha_fill, int h_align, int v_align);
  void CopyRectTo(TQvBitmap& dest, int32_t src_x, int32_t src_y, int32_t dest_x, int32_t dest_y,
                  int32_t width, int32_t height);
  void Fill(double value);
  void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double value);

  // --- storage ---
  TQvLocation Location() const { return location_; }
  void SetLocation(TQvLocation location);
  void AttachMemory(uint8_t* block, int32_t width, int32_t height, qv::PixelFormat format);
  void MoveStorageTo(TQvBitmap& target);
  void FreeStorage();
  TQvFileBuffer& FileStore() { return *file_store_; }

  // Several rows at once on a file-located buffer (on memory, the row address).
  uint8_t* LockRow(int32_t row);
  void UnlockRow(int32_t index);
  void UnlockAllRows();

  // --- alpha plane ---
  TQvBitmap& AlphaPlane();  // created on first use, fully opaque
  bool HasAlphaPlane() const { return alpha_ != nullptr; }
  void DropAlphaPlane();
  void CopyFromMask(const TQvMask* mask);
  void CopyToMask(TQvMask& mask);

  // --- palette (Palette8) ---
  TRGB* Palette() { return palette_.get(); }
  const TRGB* Palette() const { return palette_.get(); }
  int32_t PaletteCount() const { return palette_count_; }
  void SetPaletteCount(int32_t count) { palette_count_ = count; }
  TRGB GetPaletteEntry(int32_t i) const;
  void SetPaletteEntry(int32_t i, TRGB colour);

  // --- whole-image tests ---
  void UpdateAllWhite();
  bool IsGrey();

  // --- fields ---
  bool AllWhite = false;       // every sample holds the maximum (alpha plane: fully opaque)
  bool IsAlphaPlane = false;   // this buffer is another buffer's alpha plane
  int64_t FileThreshold;       // pixel bytes above which a new allocation goes to a file
  uint8_t MonoConversion = 1;  // to Mono1: 0 ordered dither, 1 threshold at the mean luminance
  int32_t QuantizeColors = 256;
  double DisplayRangeMin = 0, DisplayRangeMax = 0;
  int32_t DisplayOffsets[4] = {0, 0, 0, 0};
  uint8_t DisplaySwitch = 0;
  int32_t DisplayContrast = 0;
  int32_t RowAlignBits = 32;

 private:
  friend struct BitmapAccess;
  void ReleaseCurrentFileRow();
  void AllocatePalette();
  void TakeAlphaPlaneFrom(TQvBitmap& other);
  void CopyPaletteFrom(const TQvBitmap& other);
  void ReallocateKeepingPixels(int32_t w, int32_t h);
  void ConvertRowsFrom(TQvBitmap& source);  // pixel_convert.cpp
  void CopyRowsFrom(TQvBitmap& source);
  void ShiftColumns(int32_t from_x, int32_t to_x, int32_t count);
  void ShiftRows(int32_t from_y, int32_t to_y, int32_t count);

  struct FreeDeleter {
    void operator()(uint8_t* p) const;
  };

  std::unique_ptr<TQvFileBuffer> file_store_;
  int32_t width_ = 0, height_ = 0, bit_count_ = 0, row_len_ = 0;
  qv::PixelFormat format_ = qv::PixelFormat::None;
  std::unique_ptr<TRGB[]> palette_;
  int32_t palette_count_ = 0;
  std::unique_ptr<TQvBitmap> alpha_;
  std::unique_ptr<uint8_t, FreeDeleter> owned_block_;
  uint8_t* block_ = nullptr;  // owned_block_ or attached memory
  TQvLocation location_ = qvTempFile;

  // File-located rows: the row handed out last, and rows locked with LockRow.
  struct FileRow {
    int32_t row = -1;
    uint8_t access = 0;
    std::unique_ptr<uint8_t[]> data;
  };
  FileRow current_row_;
  std::vector<FileRow> locked_rows_;
};

// Sets a buffer's RowAccess for the length of a scope and puts the caller's back afterwards, also
// when the work in between throws.
class RowAccessScope {
 public:
  RowAccessScope(TQvBaseBitmap& b, uint8_t access) : b_(b), saved_(b.RowAccess) { b.RowAccess = access; }
  ~RowAccessScope() { b_.RowAccess = saved_; }
  RowAccessScope(const RowAccessScope&) = delete;
  RowAccessScope& operator=(const RowAccessScope&) = delete;

 private:
  TQvBaseBitmap& b_;
  uint8_t saved_;
};

// Exchanges bytes 0 and 2 of each of `count` consecutive 3-byte pixels.
void SwapRedBlue(uint8_t* row, int32_t count);

}  // namespace qv
