#pragma once
// Colour reduction of blue-green-red pixels to a palette of at most 256 entries.
//
// Two passes over the image: AddPixels sees every pixel once, BuildPalette chooses the palette,
// and MapPixels turns pixels into indexes of their nearest palette entry. An image with no more
// distinct colours than asked for keeps exactly its colours; otherwise the colours are split by a
// variance-minimising median cut over a 6-bit-per-channel histogram whose bins keep exact sums, so
// that each entry is the true mean of the pixels it stands for. The output depends only on the
// pixels, not on the order of the AddPixels calls over rows.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "image/pixel_format.h"

namespace qv {

class TQvQuantizer {
 public:
  // `colors` is held to 2..256.
  explicit TQvQuantizer(int32_t colors);
  ~TQvQuantizer();
  TQvQuantizer(const TQvQuantizer&) = delete;
  TQvQuantizer& operator=(const TQvQuantizer&) = delete;

  int32_t Colors() const { return colors_; }

  // First pass: `bgr` holds whole pixels, 3 bytes each (blue, green, red).
  void AddPixels(std::span<const uint8_t> bgr);
  // Ends the first pass (later AddPixels calls are not counted); calling it again does nothing.
  // An image without pixels gets a one-entry black palette.
  void BuildPalette();
  // At most Colors() entries, valid after BuildPalette.
  const std::vector<TRGB>& Palette() const { return palette_; }

  // Second pass: the index of the nearest palette entry (squared distance in RGB; the lowest index
  // wins a tie) for each of the pixels in `bgr`, written to `indexes` (one byte per pixel). Builds
  // the palette first if BuildPalette was not called.
  void MapPixels(std::span<const uint8_t> bgr, std::span<uint8_t> indexes);
  uint8_t MapColor(TRGB colour);

 private:
  struct Bin {
    uint64_t count = 0, sum_r = 0, sum_g = 0, sum_b = 0;
    void Add(uint32_t r, uint32_t g, uint32_t b, uint64_t n) {
      count += n;
      sum_r += n * r;
      sum_g += n * g;
      sum_b += n * b;
    }
  };
  struct Exact {
    uint32_t colour;  // ColorOf value
    uint64_t count;
  };

  void SpillExactIntoHistogram();
  void MedianCut();
  const uint8_t* CellCandidates(uint32_t cell, uint32_t& count);

  int32_t colors_;
  // Distinct colours seen, sorted, while there are no more than colors_ of them.
  std::vector<Exact> exact_;
  bool overflow_ = false;
  uint32_t last_colour_ = 0xFFFFFFFFu;
  size_t last_exact_ = 0;
  std::vector<Bin> histogram_;  // 64 × 64 × 64 once there are too many colours

  std::vector<TRGB> palette_;
  // Inverse lookup: for each 8 × 8 × 8 cell of colour space, the palette entries that can be the
  // nearest for some colour inside it; built on first use of the cell.
  std::vector<uint32_t> cell_start_;  // 32768 cells; kNotBuilt until built
  std::vector<uint16_t> cell_count_;
  std::vector<uint8_t> candidates_;
  uint32_t memo_colour_ = 0xFFFFFFFFu;
  uint8_t memo_index_ = 0;
};

}  // namespace qv
