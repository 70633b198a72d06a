#pragma once
// Turning a pixel plane by a small angle (−45° to 45°) with three shears, and the canvas size a turn
// needs. RotateImage does the quarter turns itself and hands the rest of the angle here.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qv {

// Pixels packed row after row, `bpp` bytes each, no row padding; row 0 is the top row.
struct PixelPlane {
  int32_t width = 0, height = 0;
  int bpp = 0;
  std::vector<uint8_t> bytes;

  PixelPlane() = default;
  PixelPlane(int32_t w, int32_t h, int bytes_per_pixel)
      : width(w), height(h), bpp(bytes_per_pixel), bytes(size_t(w) * size_t(h) * size_t(bytes_per_pixel)) {}
  size_t Stride() const { return size_t(width) * size_t(bpp); }
  uint8_t* Row(int32_t y) { return bytes.data() + Stride() * size_t(y); }
  const uint8_t* Row(int32_t y) const { return bytes.data() + Stride() * size_t(y); }
};

struct TurnCanvas {
  int32_t width = 0, height = 0;
};

// The canvas for a W × H image turned by `degrees`: the smallest width not below
// W·|cos θ| + H·|sin θ| that has the parity of W, and the smallest height not below
// W·|sin θ| + H·|cos θ| that has the parity of H. That is the smallest canvas holding the whole
// turned image with its centre on the canvas centre; keeping the centre on the pixel grid is what
// lets a turn by −θ put every pixel of a +θ turn back where it was. No value (the turn is refused)
// when a side would not fit 32 bits, or when any buffer of the turn would pass `max_bytes` for
// `bpp` bytes per pixel.
std::optional<TurnCanvas> TurnedCanvasSize(int64_t width, int64_t height, double degrees, int bpp,
                                           int64_t max_bytes);

// Called after each output row with (rows done, rows in all).
using ShearProgress = std::function<void(int64_t done, int64_t total)>;

// Turns `src` counter-clockwise by `degrees` (−45..45) about its centre into a canvas of the size
// TurnedCanvasSize gives, by a horizontal shear by tan(θ/2), a vertical one by −sin θ and a second
// horizontal one by tan(θ/2). Uncovered pixels are `background` (bpp bytes). With `blend` (3-byte
// pixels only) each shear mixes the two nearest source pixels with twelve-bit weights; without it
// each shear takes the nearest pixel, so every shear moves whole pixels and loses none.
PixelPlane ShearTurn(const PixelPlane& src, double degrees, TurnCanvas canvas, const uint8_t* background,
                     bool blend, const ShearProgress& progress = {});

}  // namespace qv
