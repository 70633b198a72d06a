#include "proc/flip_rotate.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace qv {

namespace {

constexpr std::array<uint8_t, 256> MakeBitReverse() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (v & (1 << b)) r |= 0x80 >> b;
    t[size_t(v)] = uint8_t(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kBitReverse = MakeBitReverse();

// Mirrors a row of `width` bits from `in` into `out` (out's bits beyond width stay 0).
void MirrorBits(const uint8_t* in, uint8_t* out, int32_t width) {
  const int32_t n = (width + 7) / 8;
  // Byte i of the reversed row is the reversed byte n − 1 − i; past the end it is 0. Computed on the
  // fly: this runs once per row, and tall narrow images have many rows.
  auto rev = [&](int32_t i) -> uint8_t { return i < n ? kBitReverse[in[n - 1 - i]] : 0; };
  const int p = (8 - width % 8) % 8;  // padding bits now standing at the start
  for (int32_t i = 0; i < n; ++i) out[i] = p == 0 ? rev(i) : uint8_t((rev(i) << p) | (rev(i + 1) >> (8 - p)));
  if (width % 8) out[n - 1] &= uint8_t(0xFF00u >> (width % 8));
}

// The whole image as rows of RowLen bytes, top first: a turn reads the source by columns.
std::vector<uint8_t> ReadAll(TQvBitmap& image) {
  const size_t len = size_t(image.RowLen());
  std::vector<uint8_t> all(len * size_t(image.Height()));
  const uint8_t saved = image.RowAccess;
  image.RowAccess = kAccessRead;
  for (int32_t y = 0; y < image.Height(); ++y) std::memcpy(all.data() + len * size_t(y), image.RowPointer(y), len);
  image.RowAccess = saved;
  return all;
}

void CopyPalette(const TQvBitmap& from, TQvBitmap& to) {
  if (from.PixelFormat() == PixelFormat::Palette8 && from.Palette() && to.Palette()) {
    std::memcpy(to.Palette(), from.Palette(), 256 * sizeof(TRGB));
    to.SetPaletteCount(from.PaletteCount());
  }
}

void Replace(TQvBitmap& image, TQvBitmap& result) {
  if (!image.IsAlphaPlane) image.DropAlphaPlane();
  image.Assign(&result);
}

// A quarter turn of a whole-byte format; counter-clockwise when ccw.
void QuarterTurn(TQvBitmap& image, bool ccw) {
  const int32_t W = image.Width(), H = image.Height();
  const size_t bpp = size_t(image.BitCount() / 8);
  const size_t len = size_t(image.RowLen());
  const std::vector<uint8_t> all = ReadAll(image);
  TQvBitmap t;
  t.AllocateBuffer(H, W, image.PixelFormat());
  CopyPalette(image, t);
  std::vector<uint8_t> row(size_t(t.RowLen()), 0);
  for (int32_t y2 = 0; y2 < W; ++y2) {
    for (int32_t x2 = 0; x2 < H; ++x2) {
      // ccw: dest(x′, y′) = src(W − 1 − y′, x′); cw: dest(x′, y′) = src(y′, H − 1 − x′).
      const int32_t sx = ccw ? W - 1 - y2 : y2;
      const int32_t sy = ccw ? x2 : H - 1 - x2;
      std::memcpy(row.data() + size_t(x2) * bpp, all.data() + len * size_t(sy) + size_t(sx) * bpp, bpp);
    }
    std::memcpy(t.RowPointer(y2), row.data(), row.size());
  }
  Replace(image, t);
}

inline bool Bit(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80u >> (x & 7))) != 0; }
inline void SetBit(uint8_t* row, int32_t x) { row[x >> 3] |= uint8_t(0x80u >> (x & 7)); }

void RotateMono(TQvBitmap& image, double angle) {
  const int32_t W = image.Width(), H = image.Height();
  const size_t len = size_t(image.RowLen());
  TQvBitmap t;
  if (angle == 90 || angle == -90 || angle == 270) {
    const std::vector<uint8_t> all = ReadAll(image);
    t.AllocateBuffer(H, W, PixelFormat::Mono1);
    t.Fill(0);
    std::vector<uint8_t> row(size_t(t.RowLen()));
    for (int32_t r = 0; r < W; ++r) {
      // 90: source (x, y) lands at (y, W − 1 − x); −90: at (H − 1 − y, x).
      const int32_t x = angle == 90 ? W - 1 - r : r;
      std::fill(row.begin(), row.end(), 0);
      for (int32_t y = 0; y < H; ++y)
        if (Bit(all.data() + len * size_t(y), x)) SetBit(row.data(), angle == 90 ? y : H - 1 - y);
      std::memcpy(t.RowPointer(r), row.data(), row.size());
    }
  } else if (angle == 180 || angle == -180) {
    const std::vector<uint8_t> all = ReadAll(image);
    t.AllocateBuffer(W, H, PixelFormat::Mono1);
    std::vector<uint8_t> row(size_t(t.RowLen()), 0);
    for (int32_t y = 0; y < H; ++y) {
      std::fill(row.begin(), row.end(), 0);
      MirrorBits(all.data() + len * size_t(H - 1 - y), row.data(), W);
      std::memcpy(t.RowPointer(y), row.data(), row.size());
    }
  } else {
    return;  // not a right angle
  }
  Replace(image, t);
}

}  // namespace

void FlipImage(TQvBitmap& image, uint8_t direction) {
  const PixelFormat fmt = image.PixelFormat();
  if ((fmt != PixelFormat::Rgb24 && fmt != PixelFormat::Mono1) || !image.HasPixels()) return;
  const int32_t W = image.Width(), H = image.Height();
  const size_t len = size_t(image.RowLen());
  TQvBitmap t;
  t.AllocateBuffer(W, H, fmt);
  std::vector<uint8_t> in(len), out(len, 0);
  const uint8_t saved = image.RowAccess;
  image.RowAccess = kAccessRead;
  for (int32_t y = 0; y < H; ++y) {
    if (direction == 0) {
      std::memcpy(in.data(), image.RowPointer(y), len);
      if (fmt == PixelFormat::Rgb24) {
        for (int32_t x = 0; x < W; ++x) std::memcpy(out.data() + 3 * size_t(x), in.data() + 3 * size_t(W - 1 - x), 3);
      } else {
        std::fill(out.begin(), out.end(), 0);
        MirrorBits(in.data(), out.data(), W);
      }
    } else {
      std::memcpy(out.data(), image.RowPointer(H - 1 - y), len);
    }
    std::memcpy(t.RowPointer(y), out.data(), len);
  }
  image.RowAccess = saved;
  Replace(image, t);
}

void RotateImage(TQvBitmap& image, bool /*antialias*/, double angle, TRGB /*background*/,
                 const TQvProgressEvent& /*progress*/, void* /*sender*/) {
  if (!image.HasPixels()) return;
  const PixelFormat fmt = image.PixelFormat();
  if (fmt == PixelFormat::Mono1) {
    RotateMono(image, angle);
    return;
  }
  if (angle == 0 || !std::isfinite(angle)) return;
  // Thousandths of a degree, truncated toward zero, within one turn.
  const double scaled = std::trunc(angle * 1000);
  if (std::fabs(scaled) >= 9.2e18) return;
  const int64_t a = int64_t(scaled) % 360000;
  if (a == 0 || a % 90000 != 0) return;  // no turn left, or not a right angle
  const int64_t quarters = a / 90000;     // −3 .. 3
  for (int64_t i = 0; i < (quarters < 0 ? -quarters : quarters); ++i) QuarterTurn(image, quarters > 0);
}

}  // namespace qv
