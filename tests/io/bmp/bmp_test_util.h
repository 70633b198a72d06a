#pragma once
// Hand-made bitmap files and a way to look at what the reader produced.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "io/bmp/bmp_reader.h"
#include "sys/stream.h"

namespace qv::test {

inline void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// What goes into a hand-made file. The pixel-data offset in the file header points right after the
// palette and the masks, unless `dataOffset` says otherwise.
struct BmpRecipe {
  uint32_t headerSize = 40;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  int32_t xPixelsPerMetre = 0;
  int32_t yPixelsPerMetre = 0;
  uint32_t coloursUsed = 0;
  std::vector<TRGB> palette;             // 3 bytes each after a 12-byte header, else 4
  std::vector<uint32_t> masksAfter;      // written after the palette (before it with masksFirst)
  bool masksFirst = false;
  std::array<uint32_t, 3> headerMasks{};  // at offsets 40, 44, 48 of headers of 52 bytes or more
  std::vector<uint8_t> pixels;
  int64_t dataOffset = -1;
  char type[2] = {'B', 'M'};
};

inline std::vector<uint8_t> MakeBmp(const BmpRecipe& s) {
  const size_t entry = s.headerSize == 12 ? 3 : 4;
  const size_t headerEnd = 14 + s.headerSize;
  const size_t dataStart = headerEnd + s.palette.size() * entry + s.masksAfter.size() * 4;
  std::vector<uint8_t> f(dataStart);
  f[0] = static_cast<uint8_t>(s.type[0]);
  f[1] = static_cast<uint8_t>(s.type[1]);
  Put32(f, 2, static_cast<uint32_t>(dataStart + s.pixels.size()));
  Put32(f, 10, static_cast<uint32_t>(s.dataOffset >= 0 ? s.dataOffset : static_cast<int64_t>(dataStart)));
  Put32(f, 14, s.headerSize);
  if (s.headerSize == 12) {
    Put16(f, 18, static_cast<uint32_t>(s.width));
    Put16(f, 20, static_cast<uint32_t>(s.height));
    Put16(f, 22, 1);
    Put16(f, 24, s.bitCount);
  } else {
    std::vector<uint8_t> h(std::max<size_t>(s.headerSize, 64));
    Put32(h, 0, s.headerSize);
    Put32(h, 4, static_cast<uint32_t>(s.width));
    Put32(h, 8, static_cast<uint32_t>(s.height));
    Put16(h, 12, 1);
    Put16(h, 14, s.bitCount);
    Put32(h, 16, s.compression);
    Put32(h, 20, s.imageSize);
    Put32(h, 24, static_cast<uint32_t>(s.xPixelsPerMetre));
    Put32(h, 28, static_cast<uint32_t>(s.yPixelsPerMetre));
    Put32(h, 32, s.coloursUsed);
    for (int i = 0; i < 3; ++i) Put32(h, 40 + 4 * i, s.headerMasks[i]);
    std::copy_n(h.begin(), s.headerSize, f.begin() + 14);
  }
  size_t at = headerEnd;
  auto putMasks = [&] {
    for (uint32_t m : s.masksAfter) {
      Put32(f, at, m);
      at += 4;
    }
  };
  if (s.masksFirst) putMasks();
  for (const TRGB& c : s.palette) {
    f[at] = c.b;
    f[at + 1] = c.g;
    f[at + 2] = c.r;
    at += entry;
  }
  if (!s.masksFirst) putMasks();
  f.insert(f.end(), s.pixels.begin(), s.pixels.end());
  return f;
}

// One decode with its own buffer, parameter set and failure flag.
struct Loaded {
  TQvBitmap bitmap;
  TIOParamsVals params;
  bool aborting = false;
  std::string damage;  // the reader's damage note
  TProgressRec progress;

  Loaded() {
    progress.Aborting = &aborting;
    progress.Damage = &damage;
  }

  void Decode(std::span<const uint8_t> bytes, bool headerOnly = false, bool withFileHeader = true) {
    sys::MemoryStream stream(bytes);
    DecodeBmpStream(stream, bitmap, stream.Size(), withFileHeader, headerOnly, progress, params);
  }
};

// The buffer as red, green, blue bytes, top row first (the layout of ImageMagick's "rgb:" output).
// Mono1 bits read 1 = white; Palette8 goes through the buffer's palette.
inline std::vector<uint8_t> RgbOf(TQvBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.RowPointer(y);
    for (int32_t x = 0; x < b.Width(); ++x) {
      TRGB c;
      switch (b.PixelFormat()) {
        case PixelFormat::Mono1: {
          const uint8_t v = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
          c = {v, v, v};
          break;
        }
        case PixelFormat::Palette8: c = b.Palette()[row[x]]; break;
        case PixelFormat::Rgb24: c = {row[3 * x], row[3 * x + 1], row[3 * x + 2]}; break;
        default: break;
      }
      out.insert(out.end(), {c.r, c.g, c.b});
    }
  }
  return out;
}

// Palette8 indices, top row first.
inline std::vector<uint8_t> IndicesOf(TQvBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.RowPointer(y);
    out.insert(out.end(), row, row + b.Width());
  }
  return out;
}

}  // namespace qv::test
