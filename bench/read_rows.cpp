// Reads every row of a photo through the format's row reader (or, with --whole, loads the photo
// whole) and prints the time taken, the process's peak resident memory and a checksum of the
// pixels, so that the two ways can be set side by side on large files.
//   qv-read-rows [--whole] FILE
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "io/image_io.h"
#include "io/tiff/lzw_decoder.h"

namespace {

// FNV-1a over the bytes of the rows.
struct Checksum {
  uint64_t value = 1469598103934665603ull;
  void Add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) value = (value ^ p[i]) * 1099511628211ull;
  }
};

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const bool whole = argc == 3 && std::strcmp(argv[1], "--whole") == 0;
  if (argc != 2 && !whole) {
    std::fprintf(stderr, "usage: qv-read-rows [--whole] FILE\n");
    return 2;
  }
  const std::string file = argv[argc - 1];
  qv::InstallDefaultTiffLzwDecoder();
  const long before = PeakKiB();
  const auto start = std::chrono::steady_clock::now();
  try {
    qv::TQvImageIO io;
    Checksum sum;
    int32_t width = 0, height = 0, given = 0;
    bool failed = false;
    if (whole) {
      io.LoadFile(file);
      qv::TQvBitmap& b = *io.Bitmap();
      failed = io.Aborting || !b.HasPixels() || b.PixelFormat() != qv::PixelFormat::Rgb24;
      width = b.Width();
      height = b.Height();
      for (int32_t y = 0; !failed && y < height; ++y, ++given) sum.Add(b.RowPointer(y), size_t(3) * size_t(width));
    } else {
      std::unique_ptr<qv::TRowSource> rows = io.OpenRowsFile(file);
      if (!rows) {
        std::fprintf(stderr, "%s: not read as rows%s\n", file.c_str(), io.Aborting ? " (bad header)" : "");
        return 1;
      }
      width = rows->Width();
      height = rows->Height();
      while (const uint8_t* row = rows->NextRow()) {
        sum.Add(row, size_t(3) * size_t(width));
        ++given;
      }
      failed = rows->Failed();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %s: %dx%d, %d rows, checksum %016llx, %.2f s, peak RSS %.1f MiB (%.1f MiB at start)%s%s\n",
                whole ? "whole" : "rows", file.c_str(), width, height, given,
                static_cast<unsigned long long>(sum.value), seconds, PeakKiB() / 1024.0, before / 1024.0,
                failed ? ", FAILED" : "", io.Damage.empty() ? "" : (", damage: " + io.Damage).c_str());
    return failed ? 1 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), e.what());
    return 1;
  }
}
