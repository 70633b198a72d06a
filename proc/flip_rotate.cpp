#include "proc/flip_rotate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "proc/rotate_shear.h"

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

// The most bytes any one buffer of a non-right-angle turn may take. A turn of a long thin image
// grows with the square of its length; past this no machine running us could hold the result, and
// refusing beats failing halfway through an allocation.
constexpr int64_t kMaxTurnBytes = int64_t(1) << 36;

PixelPlane ReadPlane(TQvBitmap& image, int bpp) {
  PixelPlane p(image.Width(), image.Height(), bpp);
  RowAccessScope access(image, kAccessRead);
  for (int32_t y = 0; y < p.height; ++y) std::memcpy(p.Row(y), image.RowPointer(y), p.Stride());
  return p;
}

void WritePlane(const PixelPlane& p, TQvBitmap& t) {
  for (int32_t y = 0; y < p.height; ++y) std::memcpy(t.RowPointer(y), p.Row(y), p.Stride());
}

// One byte per pixel, 0 or 1: the turn moves whole pixels, so bits are easiest handled as bytes.
PixelPlane UnpackMono(TQvBitmap& image) {
  PixelPlane p(image.Width(), image.Height(), 1);
  RowAccessScope access(image, kAccessRead);
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t* row = image.RowPointer(y);
    uint8_t* out = p.Row(y);
    for (int32_t x = 0; x < p.width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
  return p;
}

void PackMono(const PixelPlane& p, TQvBitmap& t) {
  std::vector<uint8_t> row(size_t(t.RowLen()));
  for (int32_t y = 0; y < p.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    const uint8_t* in = p.Row(y);
    for (int32_t x = 0; x < p.width; ++x)
      if (in[x]) SetBit(row.data(), x);
    std::memcpy(t.RowPointer(y), row.data(), row.size());
  }
}

// A counter-clockwise quarter turn of a plane: dest (x′, y′) = src (W − 1 − y′, x′).
PixelPlane QuarterTurnPlane(const PixelPlane& src) {
  PixelPlane t(src.height, src.width, src.bpp);
  const size_t bpp = size_t(src.bpp);
  for (int32_t y2 = 0; y2 < t.height; ++y2) {
    uint8_t* out = t.Row(y2);
    for (int32_t x2 = 0; x2 < t.width; ++x2)
      std::memcpy(out + size_t(x2) * bpp, src.Row(x2) + size_t(src.width - 1 - y2) * bpp, bpp);
  }
  return t;
}

bool IsWhite(TRGB c) { return c.b != 0 && c.g != 0 && c.r != 0; }

// The pixel bytes of white or black in a whole-byte format other than Rgb24; for a palette, the
// entry closest to it (the lightest or the darkest, the first of equals).
void OutsideColour(const TQvBitmap& image, bool white, uint8_t* out) {
  switch (image.PixelFormat()) {
    case PixelFormat::Palette8: {
      int best = 0;
      const int count = std::min<int32_t>(image.PaletteCount(), 256);
      for (int i = 1; i < count && image.Palette(); ++i) {
        const int l = Luminance(image.Palette()[i]), lb = Luminance(image.Palette()[best]);
        if (white ? l > lb : l < lb) best = i;
      }
      out[0] = uint8_t(best);
      break;
    }
    case PixelFormat::Float32: {
      const float v = white ? 1.0f : 0.0f;
      std::memcpy(out, &v, sizeof v);
      break;
    }
    default:  // Gray8, Gray16: every byte at its maximum is white
      std::memset(out, white ? 0xFF : 0, 4);
      break;
  }
}

// Turns the shear's row count into percentages, reported only when they change.
ShearProgress PercentReporter(const TQvProgressEvent& progress, void* sender) {
  if (!progress) return {};
  return [&progress, sender, last = -1](int64_t done, int64_t total) mutable {
    const int percent = ProgressPercent(100.0 * double(done) / double(total));
    if (percent != last) {
      last = percent;
      progress(sender, percent);
    }
  };
}

// The 1-bit method for any angle but the five exact right angles: whole quarter turns, then the
// rest (−45..45) by nearest-pixel shears; the uncovered area is white or black.
void TurnMonoFreely(TQvBitmap& image, double angle, TRGB background, const TQvProgressEvent& progress,
                    void* sender) {
  if (!std::isfinite(angle)) return;
  const double r = std::fmod(angle, 360);
  const double q = std::nearbyint(r / 90);
  const double rest = r - 90 * q;
  int quarters = int(q) % 4;  // counter-clockwise
  if (quarters < 0) quarters += 4;
  if (quarters == 0 && rest == 0) return;
  const int32_t W = image.Width(), H = image.Height();
  if (int64_t(W) > kMaxTurnBytes / H) return;  // the unpacked bytes alone
  std::optional<TurnCanvas> canvas;
  if (rest != 0) {
    const bool swapped = quarters % 2 != 0;
    canvas = TurnedCanvasSize(swapped ? H : W, swapped ? W : H, rest, 1, kMaxTurnBytes);
    if (!canvas) return;
  }
  PixelPlane p = UnpackMono(image);
  for (int i = 0; i < quarters; ++i) p = QuarterTurnPlane(p);
  if (rest != 0) {
    const uint8_t bg = IsWhite(background) ? 1 : 0;
    p = ShearTurn(p, rest, *canvas, &bg, false, PercentReporter(progress, sender));
  }
  TQvBitmap t;
  t.AllocateBuffer(p.width, p.height, PixelFormat::Mono1);
  PackMono(p, t);
  Replace(image, t);
}

void RotateMono(TQvBitmap& image, double angle, TRGB background, const TQvProgressEvent& progress,
                void* sender) {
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
    TurnMonoFreely(image, angle, background, progress, sender);
    return;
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

void RotateImage(TQvBitmap& image, bool antialias, double angle, TRGB background,
                 const TQvProgressEvent& progress, void* sender) {
  if (!image.HasPixels()) return;
  const PixelFormat fmt = image.PixelFormat();
  if (fmt == PixelFormat::Mono1) {
    RotateMono(image, angle, background, progress, sender);
    return;
  }
  if (angle == 0 || !std::isfinite(angle)) return;
  // Thousandths of a degree, truncated toward zero, within one turn.
  const double scaled = std::trunc(angle * 1000);
  if (std::fabs(scaled) >= 9.2e18) return;
  int64_t a = int64_t(scaled) % 360000;
  // Quarter turns bring what is left within −45°..45°; the shears turn that rest.
  int quarters = 0;  // counter-clockwise when positive
  while (a > 45000) a -= 90000, ++quarters;
  while (a < -45000) a += 90000, --quarters;
  if (quarters == 0 && a == 0) return;  // a full circle: the image stays as it is, alpha plane and all
  const double rest = double(a) / 1000;
  const int bpp = image.BitCount() / 8;
  std::optional<TurnCanvas> canvas;
  if (a != 0) {
    const bool swapped = quarters % 2 != 0;
    canvas = TurnedCanvasSize(swapped ? image.Height() : image.Width(), swapped ? image.Width() : image.Height(),
                              rest, bpp, kMaxTurnBytes);
    if (!canvas) return;  // a canvas no machine could hold: refuse before touching the image
  }
  for (int i = 0; i < (quarters < 0 ? -quarters : quarters); ++i) QuarterTurn(image, quarters > 0);
  if (a == 0) return;

  uint8_t bg[4] = {};
  if (fmt == PixelFormat::Rgb24) {
    bg[0] = background.b, bg[1] = background.g, bg[2] = background.r;
  } else {
    OutsideColour(image, IsWhite(background), bg);
  }
  const PixelPlane turned = ShearTurn(ReadPlane(image, bpp), rest, *canvas, bg,
                                      antialias && fmt == PixelFormat::Rgb24, PercentReporter(progress, sender));
  TQvBitmap t;
  t.AllocateBuffer(turned.width, turned.height, fmt);
  CopyPalette(image, t);
  WritePlane(turned, t);
  Replace(image, t);
}

void TurnToOrientation(TQvBitmap& image, int orientation) {
  const TRGB black{};
  switch (orientation) {
    case 2: FlipImage(image, 0); break;
    case 3: FlipImage(image, 1); FlipImage(image, 0); break;
    case 4: FlipImage(image, 1); break;
    case 5: RotateImage(image, false, -90, black); FlipImage(image, 0); break;
    case 6: RotateImage(image, false, -90, black); break;
    case 7: RotateImage(image, false, 90, black); FlipImage(image, 0); break;
    case 8: RotateImage(image, false, 90, black); break;
    default: break;
  }
}

}  // namespace qv
