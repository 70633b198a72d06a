// qv-window-path: converts photos one after another through one image component kept for the whole
// run, as the window does, and reports what each photo cost.
//
//   qv-window-path SIZE QUALITY OUTPUT_FOLDER PHOTO...
//
// SIZE and QUALITY take the batch tool's forms (50%, 1024x768, 75). Each photo is written as
// OUTPUT_FOLDER/<name>.jpg. One line per photo on stdout, tab-separated:
//   photo <path> <wall ms> <minor page faults>
// and at the end:
//   peak_rss_kb <kilobytes>
// The view, and with it the undo copies the window keeps, lives across photos: warm buffers are part
// of what this measures, so one call per photo would measure something else.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "app/cli/options.h"
#include "app/core/convert_photo.h"
#include "app/core/paths.h"
#include "sys/pixel_memory.h"

namespace {

long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
  qv::sys::KeepFreedHeapMemory();  // as the window does at start
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s SIZE QUALITY OUTPUT_FOLDER PHOTO...\n", argv[0]);
    return 2;
  }
  qv::TConversionSettings settings;
  if (!qv::cli::ApplySizeRule(argv[1], settings)) {
    std::fprintf(stderr, "bad size \"%s\"\n", argv[1]);
    return 2;
  }
  const auto quality = qv::ParseInteger(argv[2]);
  if (!quality || *quality < 1 || *quality > 100) {
    std::fprintf(stderr, "bad quality \"%s\"\n", argv[2]);
    return 2;
  }
  settings.QualityIndex = qv::cli::QualityIndexFor(*quality);
  const std::filesystem::path out = argv[3];
  std::error_code ec;
  std::filesystem::create_directories(out, ec);

  qv::TQvImageView view;
  int failed = 0;
  for (int i = 4; i < argc; ++i) {
    const std::string source = argv[i];
    const std::string target =
        qv::ChangeExtension((out / std::filesystem::path(source).filename()).string(), ".jpg");
    const long faults0 = MinorFaults();
    const auto t0 = std::chrono::steady_clock::now();
    try {
      // As the batch tool does per photo: a fresh parameter set, then the chosen quality.
      view.IOParams().SetDefaults();
      view.IOParams().JpegQuality = *quality;
      const auto result = qv::ConvertPhoto(view, settings, source, target);
      if (!result.converted) {
        std::fprintf(stderr, "%s: skipped (%s)\n", source.c_str(), result.reason.c_str());
        ++failed;
        continue;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", source.c_str(), e.what());
      return 2;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("photo\t%s\t%.3f\t%ld\n", source.c_str(), ms, MinorFaults() - faults0);
    std::fflush(stdout);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("peak_rss_kb\t%ld\n", u.ru_maxrss);
  return failed ? 1 : 0;
}
