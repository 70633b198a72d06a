#pragma once
// What libheif does not tell about a HEIF file's primary image: whether it is a grid of tiles, and
// whether its tiles cover the size it declares. libheif draws a grid into a picture of the declared
// size and leaves what no tile covers black, so a file of one small tile declaring 20000 × 20000
// would become gigabytes of black. Read from the file's 'meta' box alone.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace qv {

struct THeifGrid {
  uint32_t rows = 0, columns = 0;
  uint32_t width = 0, height = 0;  // the output size the grid declares
  uint32_t tiles = 0;              // tiles the grid refers to
  // The smallest tile sides; 0 when a tile has no size.
  uint32_t tileWidth = 0, tileHeight = 0;
  // Every tile there and the picture covered by them.
  bool Covered() const {
    return tiles == rows * columns && tileWidth > 0 && tileHeight > 0 &&
           uint64_t(tileWidth) * columns >= width && uint64_t(tileHeight) * rows >= height;
  }
};

// Reads `size` bytes of the file at `offset` (the file's own offsets, as the boxes give them).
using THeifFileRead = std::function<bool(uint64_t offset, std::span<uint8_t> dest)>;

struct THeifPrimary {
  // The grid of the primary image (through one 'iden' item, as a turned grid is stored); nothing
  // when the primary image is no grid or the boxes cannot be read (libheif then judges the file
  // itself).
  std::optional<THeifGrid> grid;
  // The primary image is an 'iden' item whose source is not one picture item (no well-formed
  // reference, several, or one to an item that is no picture): libheif stops the process when it
  // is asked to decode some of them.
  bool identityOfNoImage = false;
};

// From the payload of the 'meta' box (behind its 8-byte header).
THeifPrimary ReadHeifPrimary(std::span<const uint8_t> meta, const THeifFileRead& read);

}  // namespace qv
