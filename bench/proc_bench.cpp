// Processing kernels against the JPEG decode of the same photo: one synthetic, photo-like
// 4000 × 3000 image, saved as a quality-92 JPEG for the decode yardstick, reduced to 2000 × 1500
// and 1024 × 768 with rfBicubic; the effects run on the 2000 × 1500 result, and an 800 × 600
// crop is enlarged to 1600 × 1200. The operations run with AutoUndo off: the undo copy is the
// frame's cost, measured on its own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

#include "image/bitmap.h"
#include "proc/image_proc.h"
#include "proc/resample.h"

namespace {

using namespace qv;

// Smooth shading, a few hard edges and fine sensor-like noise: what a photo gives a filter.
void MakePhoto(TQvBitmap& b, int w, int h) {
  // Each pixel is written blue, green, red (bytes 0, 1, 2), which is the layout EncodeJpeg
  // declares as JCS_EXT_BGR.
  b.AllocateBuffer(w, h, PixelFormat::Rgb24);
  uint32_t state = 12345;
  auto noise = [&] {
    // A linear congruential step. The top four bits minus 8 give noise from −8 to 7, the same for
    // all three channels of a pixel.
    state = state * 1664525u + 1013904223u;
    return int(state >> 28) - 8;
  };
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.RowPointer(y);
    for (int x = 0; x < w; ++x) {
      const double u = double(x) / w, v = double(y) / h;
      double r = 120 + 80 * std::sin(u * 7.1 + v * 2.3) + 30 * std::cos(v * 13.7);
      double g = 110 + 70 * std::sin(u * 3.3 - v * 5.9 + 1) + 25 * std::sin(u * v * 40);
      double bl = 100 + 90 * std::cos(u * 4.4 + v * 8.8);
      // The picture splits into 400 × 300 blocks, and those whose block column plus block row is a
      // multiple of 5 are darkened. Blocks (0,0), (4,1) and (5,0) are examples.
      if ((x / 400 + y / 300) % 5 == 0) r *= 0.4, g *= 0.5;   // blocks with sharp edges
      // Distance is measured in normalised coordinates, so on 4000 × 3000 the "disc" is an ellipse
      // about 600 pixels across horizontally and 450 vertically in radius.
      if (std::hypot(u - 0.6, v - 0.4) < 0.15) bl = 230, g = 210;  // a bright disc
      const int n = noise();
      row[3 * x] = uint8_t(std::clamp(bl + n, 0.0, 255.0));
      row[3 * x + 1] = uint8_t(std::clamp(g + n, 0.0, 255.0));
      row[3 * x + 2] = uint8_t(std::clamp(r + n, 0.0, 255.0));
    }
  }
}

std::vector<uint8_t> EncodeJpeg(TQvBitmap& b, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(b.Width());
  c.image_height = JDIMENSION(b.Height());
  c.input_components = 3;
  // in_color_space must be set before jpeg_set_defaults, which reads it to pick the JPEG colour
  // space.
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = b.RowPointer(int32_t(c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // The buffer from jpeg_mem_dest belongs to the caller. It is copied out and then released with
  // free after the compressor is destroyed.
  std::vector<uint8_t> data(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return data;
}

struct Shared {
  TQvBitmap photo;       // 4000 × 3000
  TQvBitmap reduced;     // 2000 × 1500, the effects' input
  TQvBitmap small;       // 800 × 600, the enlargement's input
  std::vector<uint8_t> jpeg;
  Shared() {
    MakePhoto(photo, 4000, 3000);
    jpeg = EncodeJpeg(photo, 92);
    reduced.AllocateBuffer(2000, 1500, PixelFormat::Rgb24);
    ResampleBuffer(photo, reduced, rfBicubic);
    small.AllocateBuffer(800, 600, PixelFormat::Rgb24);
    ResampleBuffer(photo, small, rfBicubic);
  }
};

Shared& Data() {
  // Built on first use, which happens before any timing loop starts, so the setup cost is not
  // counted in a benchmark.
  static Shared s;
  return s;
}

void BM_JpegDecode4000x3000(benchmark::State& state) {
  const auto& jpeg = Data().jpeg;
  // Allocated once for the full 4000 × 3000 three-byte output, so each iteration measures only the
  // decoding.
  std::vector<uint8_t> pixels(size_t(4000) * 3000 * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), (unsigned long)jpeg.size());
    jpeg_read_header(&d, TRUE);
    // Must be set between reading the header and starting decompression to take effect.
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = pixels.data() + size_t(d.output_scanline) * d.output_width * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["jpeg_bytes"] = double(jpeg.size());
}
BENCHMARK(BM_JpegDecode4000x3000)->Unit(benchmark::kMillisecond);

// Resample(width, −1, rfBicubic) on the component, from a fresh copy of `source` each time.
void RunResample(benchmark::State& state, TQvBitmap& source, int width) {
  TQvImageProc proc;
  // Arg(0) and Arg(1) register runs without and with the undo copy. Only the 4000-to-2000 case
  // registers both.
  proc.AutoUndo = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The fresh copy is taken with timing paused, so each iteration resamples the same full-size
    // input rather than the previous result.
    proc.Bitmap()->Assign(&source);
    state.ResumeTiming();
    proc.Resample(width, -1, rfBicubic);
    benchmark::DoNotOptimize(proc.Bitmap()->RowPointer(0));
  }
}

void BM_Resample4000To2000Bicubic(benchmark::State& state) { RunResample(state, Data().photo, 2000); }
BENCHMARK(BM_Resample4000To2000Bicubic)->Arg(0)->Arg(1)->ArgName("undo")->Unit(benchmark::kMillisecond);

void BM_Resample4000To1024Bicubic(benchmark::State& state) { RunResample(state, Data().photo, 1024); }
BENCHMARK(BM_Resample4000To1024Bicubic)->Arg(0)->ArgName("undo")->Unit(benchmark::kMillisecond);

void BM_Resample800To1600Bicubic(benchmark::State& state) { RunResample(state, Data().small, 1600); }
BENCHMARK(BM_Resample800To1600Bicubic)->Arg(0)->ArgName("undo")->Unit(benchmark::kMillisecond);

// The method alone: no allocation, no hand-over, the destination reused.
void BM_AreaMethodOnly4000To2000(benchmark::State& state) {
  // Allocated once outside the loop. Each iteration only overwrites its pixels.
  TQvBitmap dest;
  dest.AllocateBuffer(2000, 1500, PixelFormat::Rgb24);
  for (auto _ : state) {
    ResampleBuffer(Data().photo, dest, rfBicubic);
    benchmark::DoNotOptimize(dest.RowPointer(0));
  }
}
BENCHMARK(BM_AreaMethodOnly4000To2000)->Unit(benchmark::kMillisecond);

template <typename Op>
void RunEffect(benchmark::State& state, Op op) {
  TQvImageProc proc;
  proc.AutoUndo = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Restoring the 2000 × 1500 input before each iteration keeps the effects from compounding,
    // and the copy is left out of the timing.
    proc.Bitmap()->Assign(&Data().reduced);
    state.ResumeTiming();
    op(proc);
    benchmark::DoNotOptimize(proc.Bitmap()->RowPointer(0));
  }
}

void BM_HistAutoEqualize2000x1500(benchmark::State& state) {
  RunEffect(state, [](TQvImageProc& p) { p.HistAutoEqualize(); });
}
BENCHMARK(BM_HistAutoEqualize2000x1500)->Arg(0)->Arg(1)->ArgName("undo")->Unit(benchmark::kMillisecond);

void BM_Blur2_2000x1500(benchmark::State& state) {
  RunEffect(state, [](TQvImageProc& p) { p.Blur(2.0); });
}
BENCHMARK(BM_Blur2_2000x1500)->Arg(0)->ArgName("undo")->Unit(benchmark::kMillisecond);

void BM_Wallis2000x1500(benchmark::State& state) {
  RunEffect(state, [](TQvImageProc& p) { p.WallisFilter(2, 2, 50, 50, 50, 10, 50, false); });
}
BENCHMARK(BM_Wallis2000x1500)->Arg(0)->ArgName("undo")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
