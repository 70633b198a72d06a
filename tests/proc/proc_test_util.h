#pragma once
// Helpers shared by the processing tests: building small images and comparing them.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/bitmap.h"

namespace qv::test {

// Rgb24 image whose pixel (x, y) is f(x, y) as {b, g, r}.
template <typename F>
void MakeRgb(TQvBitmap& bmp, int32_t w, int32_t h, F f) {
  bmp.AllocateBuffer(w, h, PixelFormat::Rgb24);
  for (int32_t y = 0; y < h; ++y) {
    std::vector<uint8_t> row(size_t(bmp.RowLen()), 0);
    for (int32_t x = 0; x < w; ++x) {
      TRGB c = f(x, y);
      row[3 * size_t(x)] = c.b;
      row[3 * size_t(x) + 1] = c.g;
      row[3 * size_t(x) + 2] = c.r;
    }
    std::memcpy(bmp.RowPointer(y), row.data(), row.size());
  }
}

inline void MakeRandomRgb(TQvBitmap& bmp, int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  MakeRgb(bmp, w, h, [&](int32_t, int32_t) {
    return TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
  });
}

inline void MakeUniform(TQvBitmap& bmp, int32_t w, int32_t h, TRGB c) {
  MakeRgb(bmp, w, h, [&](int32_t, int32_t) { return c; });
}

inline TRGB Px(TQvBitmap& bmp, int32_t x, int32_t y) {
  const uint8_t* p = bmp.RowPointer(y) + 3 * size_t(x);
  return TRGB{p[0], p[1], p[2]};
}

// Channel 0 blue, 1 green, 2 red.
inline int Ch(TRGB c, int i) { return i == 0 ? c.b : i == 1 ? c.g : c.r; }

inline bool MonoBit(TQvBitmap& bmp, int32_t x, int32_t y) {
  return (bmp.RowPointer(y)[x >> 3] & (0x80u >> (x & 7))) != 0;
}

inline void SetMonoBit(TQvBitmap& bmp, int32_t x, int32_t y, bool on) {
  uint8_t* row = bmp.RowPointer(y);
  if (on)
    row[x >> 3] |= uint8_t(0x80u >> (x & 7));
  else
    row[x >> 3] &= uint8_t(~(0x80u >> (x & 7)));
}

// The pixel bytes of every row (pad bytes left out), top row first.
inline std::vector<uint8_t> PixelBytes(TQvBitmap& bmp) {
  std::vector<uint8_t> out;
  const int bits = bmp.BitCount();
  const size_t used = (size_t(bmp.Width()) * size_t(bits) + 7) / 8;
  for (int32_t y = 0; y < bmp.Height(); ++y) {
    const uint8_t* r = bmp.RowPointer(y);
    if (bits == 1 && bmp.Width() % 8) {
      out.insert(out.end(), r, r + used - 1);
      out.push_back(uint8_t(r[used - 1] & (0xFF00u >> (bmp.Width() % 8))));
    } else {
      out.insert(out.end(), r, r + used);
    }
  }
  return out;
}

}  // namespace qv::test
