// The two-dimensional fax row decoder on whole G4 pages, coded by tiffcp at start-up: a text-like
// page (long white runs, short black strokes, rows much like the row above) and a halftone-like
// page (short runs everywhere, rows unlike each other), both 1728 × 2200, the width of fax pages.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "io/tiff/ccitt_decoder.h"
#include "tests/io/tiff/oracle_tiff.h"

namespace {

using namespace qv;

constexpr std::uint32_t kWidth = 1728;
constexpr std::uint32_t kHeight = 2200;

// Set bits are black (WhiteIsZero, as fax files are stored).
test::TiffPicture MakePage(bool halftone) {
  test::TiffPicture p{kWidth, kHeight, 1, 1, 0, 0, {}};
  const std::size_t row_bytes = (kWidth + 7) / 8;
  p.Pixels.assign(row_bytes * kHeight, 0);
  std::mt19937 rng(3);
  auto set = [&](std::uint32_t x, std::uint32_t y) { p.Pixels[y * row_bytes + x / 8] |= std::uint8_t(0x80 >> (x % 8)); };
  if (halftone) {
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const double shade = 0.5 + 0.45 * ((x * 7 + y * 3) % 997) / 997.0 - 0.2;
        if (std::uniform_real_distribution<double>(0, 1)(rng) < shade) set(x, y);
      }
    return p;
  }
  // Lines of text: 40 rows of glyph strokes, then 20 blank rows.
  for (std::uint32_t top = 100; top + 40 < kHeight - 100; top += 60) {
    std::uint32_t x = 150;
    while (x + 30 < kWidth - 150) {
      const std::uint32_t glyph = 12 + rng() % 14;
      const std::uint32_t strokes = 1 + rng() % 3;
      for (std::uint32_t s = 0; s < strokes; ++s) {
        const std::uint32_t sx = x + rng() % glyph, sw = 2 + rng() % 3;
        const std::uint32_t sy = top + rng() % 10, sh = 15 + rng() % 25;
        for (std::uint32_t y = sy; y < std::min(sy + sh, top + 40); ++y)
          for (std::uint32_t dx = 0; dx < sw; ++dx) set(sx + dx, y);
      }
      x += glyph + 4 + (rng() % 8 == 0 ? 20 : 0);
    }
  }
  return p;
}

void DecodePage(benchmark::State& state, bool halftone) {
  const test::ParsedTiff file = test::RecompressWithTiffcp(MakePage(halftone), "-c g4 -r 100000");
  if (file.Strips.size() != 1) throw std::runtime_error("tiffcp gave no single strip");
  const std::vector<std::uint8_t>& strip = file.Strips[0];
  std::vector<std::uint8_t> row((kWidth + 7) / 8);
  for (auto _ : state) {
    TFaxReference ref;
    std::uint64_t pos = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y) pos = DecodeFaxRow2D(row, strip, false, 1, pos, ref, kWidth);
    benchmark::DoNotOptimize(row.data());
    benchmark::DoNotOptimize(pos);
  }
  state.SetItemsProcessed(state.iterations() * kHeight);
  state.counters["coded_KiB"] = static_cast<double>(strip.size()) / 1024;
}

void BM_G4TextPage(benchmark::State& state) { DecodePage(state, false); }
void BM_G4HalftonePage(benchmark::State& state) { DecodePage(state, true); }

BENCHMARK(BM_G4TextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G4HalftonePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
