// Per-pixel effects: histogram equalisation with a neighbourhood rule, negative, and black and
// white by ordered dither.
#include <algorithm>
#include <cstring>
#include <vector>

#include "proc/effects.h"
#include "proc/image_proc.h"
#include "proc/texts.h"

namespace qv {

// Read as kOrderedDither[x & 7][y & 7], so the pattern repeats every 8 pixels each way; every
// entry is below 64.
const uint8_t kOrderedDither[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// low[L] is the output bin reached before level L's count is added, high[L] the bin after, with a
// bin holding about pixels / 256 and both capped at 255. With 512 pixels (target 2) and 5 at level
// 0: low[0] = 0, acc goes 5 → 3 → 1, high[0] = 2.
TEqualizeTables MakeEqualizeTables(const std::array<int64_t, 256>& histogram, int64_t pixels) {
  TEqualizeTables t;
  const double target = double(pixels) / 256;
  int32_t i = 0;
  double acc = 0.0;
  for (int L = 0; L < 256; ++L) {
    t.low[size_t(L)] = std::min(i, 255);
    acc += double(histogram[size_t(L)]);
    while (acc > target) {
      acc -= target;
      ++i;
    }
    t.high[size_t(L)] = std::min(i, 255);
  }
  return t;
}

void TQvImageProc::HistAutoEqualize() {
  TQvOperation op;
  if (!BeginOperation({PixelFormat::Rgb24}, texts::kHistAutoEqualizeCaption, op)) return;
  TQvBitmap& b = *op.work;
  const int32_t W = b.Width(), H = b.Height();
  // The histogram covers the whole image; only the op rectangle is rewritten.
  if (b.HasPixels() && op.x1 < op.x2 && op.y1 < op.y2) {
    const size_t rowbytes = size_t(W) * 3;
    std::array<int64_t, 256> hist{};
    for (int32_t y = 0; y < H; ++y) {
      // The histogram pass reports no progress; it is a whole pass over the image all the same.
      if ((y & 63) == 0 && Stopped()) break;
      const uint8_t* p = b.RowPointer(y);
      for (int32_t x = 0; x < W; ++x, p += 3) ++hist[size_t(Luminance(p[2], p[1], p[0]))];
    }
    const TEqualizeTables t = MakeEqualizeTables(hist, int64_t(W) * H);

    // The three source rows around y, kept as copies so that row y can be rewritten in place.
    std::vector<uint8_t> ring[3];
    int32_t ring_row[3] = {-1, -1, -1};
    // Clamping repeats the edge rows; a miss reuses the slot with the lowest row, empty slots (−1)
    // first.
    auto fetch = [&](int32_t r) -> const uint8_t* {
      r = std::clamp(r, 0, H - 1);
      for (int i = 0; i < 3; ++i)
        if (ring_row[i] == r) return ring[i].data();
      int victim = 0;
      for (int i = 1; i < 3; ++i)
        if (ring_row[i] < ring_row[victim]) victim = i;
      ring[victim].resize(rowbytes);
      std::memcpy(ring[victim].data(), b.RowPointer(r), rowbytes);
      ring_row[victim] = r;
      return ring[victim].data();
    };
    std::vector<int32_t> colsum(rowbytes);
    std::vector<uint8_t> out(rowbytes);
    for (int32_t y = op.y1; y < op.y2 && !Aborting; ++y) {
      // Rows are needed in increasing order, so the slot given up is never one of these three.
      const uint8_t* r0 = fetch(y - 1);
      const uint8_t* r1 = fetch(y);
      const uint8_t* r2 = fetch(y + 1);
      // Column sums reach one column past each side of the rectangle, clamped to the image: all
      // that the 3 × 3 means read.
      const int32_t cx1 = std::max(op.x1 - 1, 0), cx2 = std::min(op.x2, W - 1);
      for (size_t i = size_t(cx1) * 3; i < size_t(cx2 + 1) * 3; ++i) colsum[i] = r0[i] + r1[i] + r2[i];
      for (int32_t x = op.x1; x < op.x2; ++x) {
        // At an image edge the missing neighbour is the pixel's own column, counted twice; the
        // division truncates.
        const size_t xl = size_t(std::max(x - 1, 0)) * 3, xc = size_t(x) * 3, xr = size_t(std::min(x + 1, W - 1)) * 3;
        int32_t mean[3];
        for (int c = 0; c < 3; ++c) mean[c] = (colsum[xl + c] + colsum[xc + c] + colsum[xr + c]) / 9;
        const uint8_t* px = r1 + xc;
        const int l = Luminance(px[2], px[1], px[0]);
        const int m = Luminance(mean[2], mean[1], mean[0]);
        uint8_t* o = out.data() + xc;
        // A level confined to one bin, or a neighbourhood darker than the level's bin range, maps
        // each channel through low; brighter, through high; inside, the pixel takes the mean
        // colour. For lo = 10, hi = 14, m = 12 gives the mean and m = 8 the low table.
        const int32_t lo = t.low[size_t(l)], hi = t.high[size_t(l)];
        if (lo == hi || m < lo) {
          for (int c = 0; c < 3; ++c) o[c] = uint8_t(t.low[px[c]]);
        } else if (m > hi) {
          for (int c = 0; c < 3; ++c) o[c] = uint8_t(t.high[px[c]]);
        } else {
          for (int c = 0; c < 3; ++c) o[c] = uint8_t(mean[c]);
        }
      }
      uint8_t* dst = b.RowPointer(y);
      // Columns outside the rectangle keep their source bytes.
      std::memcpy(dst + size_t(op.x1) * 3, out.data() + size_t(op.x1) * 3, size_t(op.x2 - op.x1) * 3);
      Progress((y - op.y1 + 1) * 100.0 / (op.y2 - 1 - op.y1 + 0.5));
      if (Stopped()) break;
    }
  }
  EndOperation(op);
}

void TQvImageProc::Negative() {
  TQvOperation op;
  if (!BeginOperation({}, texts::kNegativeCaption, op)) return;
  TQvBitmap& b = *op.work;
  const PixelFormat fmt = b.PixelFormat();
  // Formats other than Rgb24 and Mono1 pass through unchanged.
  const int32_t x2 = std::min(op.x2, b.Width()), y2 = std::min(op.y2, b.Height());
  if (b.HasPixels() && (fmt == PixelFormat::Rgb24 || fmt == PixelFormat::Mono1)) {
    for (int32_t y = op.y1; y < y2; ++y) {
      uint8_t* row = b.RowPointer(y);
      if (fmt == PixelFormat::Rgb24) {
        for (size_t i = size_t(op.x1) * 3; i < size_t(x2) * 3; ++i) row[i] = uint8_t(255 - row[i]);
      } else {
        int32_t x = op.x1;
        while (x < x2) {
          // Pixel x is bit 0x80 >> (x & 7) of byte x >> 3; a whole byte flips when x is
          // byte-aligned with eight pixels left. For x1 = 3, x2 = 20: pixels 3 to 7 singly, byte 1
          // whole, 16 to 19 singly.
          if ((x & 7) == 0 && x + 8 <= x2) {
            row[x >> 3] = uint8_t(~row[x >> 3]);
            x += 8;
          } else {
            row[x >> 3] ^= uint8_t(0x80u >> (x & 7));
            ++x;
          }
        }
      }
      Progress((y - op.y1 + 1) * 100.0 / (y2 - 1 - op.y1 + 0.5));
      if (Stopped()) break;
    }
  }
  EndOperation(op);
}

void TQvImageProc::ConvertToBWOrdered() {
  // Covers the whole image, not an operation rectangle, and saves undo before reading any pixel.
  Aborting = false;
  if (!CheckImage({PixelFormat::Rgb24})) return;
  if (AutoUndo) SaveUndoCaptioned(texts::kConvertToBWOrderedCaption);
  TQvBitmap& img = *bitmap_;
  if (!img.HasPixels()) return;
  const int32_t W = img.Width(), H = img.Height();
  TQvBitmap bw;
  bw.FileThreshold = img.FileThreshold;
  bw.SetLocation(img.Location());
  bw.AllocateBuffer(W, H, PixelFormat::Mono1);
  std::vector<uint8_t> bits(size_t(bw.RowLen()));
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* p = img.RowPointer(y);
    // Cleared each row, so padding bits past the last pixel stay zero.
    std::fill(bits.begin(), bits.end(), 0);
    for (int32_t x = 0; x < W; ++x, p += 3) {
      // All channels above 250 give 64, above every threshold, so the bit is always set; g = 0
      // never sets one.
      const int g = (p[0] > 250 && p[1] > 250 && p[2] > 250) ? 64 : Luminance(p[2], p[1], p[0]) / 4;
      if (g > kOrderedDither[x & 7][y & 7]) bits[size_t(x >> 3)] |= uint8_t(0x80u >> (x & 7));
    }
    std::memcpy(bw.RowPointer(y), bits.data(), bits.size());
    Progress((y + 1) * 100.0 / (H + 0.5));
    if (Stopped()) return;  // the colour image stays as it was
  }
  // The colour storage is replaced only after every row is done.
  bw.MoveStorageTo(img);
  NotifyChange();
}

}  // namespace qv
