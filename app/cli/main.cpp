// quorvane-batch: the window's conversion without a window, for scripts and large jobs.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>
#include <unistd.h>

#include "app/cli/options.h"
#include "app/core/batch_driver.h"
#include "app/core/convert_photo.h"
#include "app/core/memory_budget.h"
#include "app/core/paths.h"
#include "app/core/platform.h"
#include "app/core/texts.h"
#include "sys/pixel_memory.h"

namespace {

using qv::TConversionSettings;

constexpr int kExitAllConverted = 0;
constexpr int kExitSomeSkipped = 1;
constexpr int kExitBadArguments = 2;

// The run to stop when a signal asks for it, and which signal did.
qv::TCancelToken* g_cancel = nullptr;
volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnStopSignal(int signal) {
  g_signal = signal;
  if (g_cancel) g_cancel->Cancel();
}

// SIGINT, SIGTERM and SIGHUP stop the run after (or within) the photo in hand; a second one ends the
// process at once. A write over the file-size limit fails as a write instead of killing the process.
void InstallSignalHandlers(qv::TCancelToken& cancel) {
  g_cancel = &cancel;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
}

// Every photo starts from a fresh parameter set, so that its output depends only on the photo and
// the settings, never on which photo the same worker converted before.
qv::TConvertResult ConvertOne(qv::TQvImageView& view, const TConversionSettings& s, int32_t quality,
                              const qv::TConvertOptions& options, const std::string& source,
                              const std::string& target) {
  view.IOParams().SetDefaults();
  view.IOParams().JpegQuality = quality;
  return qv::ConvertPhoto(view, s, source, target, options);
}

class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled && ::isatty(STDERR_FILENO)) {}
  void Plan(size_t total) { total_ = total; }
  void Done(const std::string& file) {
    ++done_;
    if (!enabled_) return;
    const int percent = total_ ? static_cast<int>(done_ * 100 / total_) : 100;
    std::string name = std::filesystem::path(file).filename().string();
    if (name.size() > 50) name = "…" + name.substr(name.size() - 49);
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %3d%% %s", done_, total_, percent, name.c_str());
    std::fflush(stderr);
  }
  // Before any other line on the terminal.
  void Clear() {
    if (enabled_ && done_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  bool enabled_;
  size_t total_ = 0;
  size_t done_ = 0;
};

int RunSingle(const std::string& photo, const TConversionSettings& s, int32_t quality,
              const qv::TConvertOptions& options) {
  if (!std::filesystem::is_regular_file(photo)) {
    std::cerr << qv::texts::kSourceNotFound << "\n";
    return kExitBadArguments;
  }
  qv::TQvImageView view;
  view.SetAutoUndo(false);
  const std::string target = qv::SinglePhotoTarget(photo);
  try {
    const auto result = ConvertOne(view, s, quality, options, photo, target);
    if (!result.converted) {
      std::cerr << photo << ": " << result.reason << "\n";
      return kExitSomeSkipped;
    }
  } catch (const std::exception& e) {
    std::cerr << qv::ErrorBoxText(e.what()) << "\n";
    return kExitBadArguments;
  }
  std::cout << target << "\n";
  return kExitAllConverted;
}

int RunFolder(qv::TBatchRequest request, bool quiet) {
  const auto started = std::chrono::steady_clock::now();
  qv::TCancelToken cancel;
  InstallSignalHandlers(cancel);
  ProgressLine progress(!quiet);
  qv::TBatchEvents events;
  events.planned = [&](int32_t, int32_t photos) { progress.Plan(static_cast<size_t>(photos)); };
  events.finished = [&](const qv::TPhotoOutcome& photo) {
    if (photo.status == qv::TPhotoStatus::Skipped || photo.status == qv::TPhotoStatus::Damaged) {
      progress.Clear();
      std::cerr << qv::StatusName(photo.status) << ": " << photo.source << " ("
                << qv::ReasonText(photo.reason, photo.detail, qv::TLanguage::English) << ")\n";
    }
    if (photo.position > 0) progress.Done(photo.source);
  };
  const qv::TBatchSummary summary = qv::RunBatchDriver(request, events, cancel);
  progress.Clear();
  g_cancel = nullptr;

  switch (summary.end) {
    case qv::TBatchEnd::SourceNotFound:
      std::cerr << qv::texts::kSourceNotFound << "\n";
      return kExitBadArguments;
    case qv::TBatchEnd::TargetMissing:
      std::cerr << qv::texts::kTargetMissing << "\n";
      return kExitBadArguments;
    case qv::TBatchEnd::Refused:
      std::cerr << "quorvane-batch: " << summary.error << "\n";
      return kExitBadArguments;
    default:
      break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const size_t skipped = static_cast<size_t>(summary.skipped + summary.damaged);
  const std::string target = qv::WithTrailingSeparator(request.target);
  if (summary.end == qv::TBatchEnd::Failed) {
    std::cerr << "error: " << qv::ErrorBoxText(summary.error) << "\n";
    std::cout << "stopped after " << summary.converted << " photos, " << skipped << " skipped, " << seconds << " s\n";
    return kExitBadArguments;
  }
  if (summary.end == qv::TBatchEnd::Cancelled) {
    const int signal = g_signal ? static_cast<int>(g_signal) : SIGINT;
    std::cerr << "interrupted (" << strsignal(signal) << "): converted " << summary.converted << ", skipped "
              << skipped << ", not started " << (summary.photos - summary.finished) << "\n";
    return 128 + signal;
  }
  std::printf("converted %d, skipped %zu", summary.converted, skipped);
  if (summary.upToDate) std::printf(", up to date %d", summary.upToDate);
  std::printf(", %.2f s -> %s\n", seconds, target.c_str());
  return skipped ? kExitSomeSkipped : kExitAllConverted;
}

}  // namespace

int main(int argc, char** argv) {
  qv::sys::KeepFreedHeapMemory();
  CLI::App app{"Quorvane batch photo resizer: every .jpg, .tif, .tiff and .bmp photo of SOURCE is fitted to\n"
               "the chosen size and written as a progressive JPEG at the same place under TARGET."};
  app.set_version_flag("--version", "quorvane-batch 1.1");
  std::string source, target, single, size = "50%", effects, maxMemory;
  int32_t quality = 75;
  qv::TConvertOptions options;
  bool recursive = false, gray = false, quiet = false, noSync = false;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  app.add_option("SOURCE", source, "source folder");
  app.add_option("TARGET", target, "target folder (created when missing)");
  app.add_option("--single", single, "convert one photo to \"Resized <name>.jpg\" beside it")->excludes("SOURCE");
  app.add_option("-s,--size", size, "100% | 50% | 25% | 10% | WxH (a box the photo is fitted into)")
      ->capture_default_str();
  app.add_option("-q,--quality", quality, "JPEG quality; 100/90/75/50/30 are the window's five choices")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  app.add_flag("-r,--recursive", recursive, "include subfolders (links to folders are not followed)");
  app.add_flag("--gray", gray, "write gray-level JPEGs");
  app.add_option("-e,--effects", effects, "comma-separated: equalize,blur,wallis,negative,bw");
  app.add_option("-j,--jobs", jobs, "photos converted at once (default: the number of cores)")
      ->check(CLI::Range(1u, 256u));
  app.add_flag("--quiet", quiet, "no progress line");
  app.add_flag("--fast", options.FastJpegDecode,
               "decode JPEGs at a reduced scale when the output is at most half their size (faster;\n"
               "the pixels differ slightly from the exact conversion)");
  app.add_option("--max-memory", maxMemory,
                 "memory the conversions may take together, e.g. 512M or 4G (default: a share of the\n"
                 "available memory); a photo that needs more is skipped and named");
  app.add_flag("--no-sync", noSync,
               "do not flush each photo to the disk before it replaces the old file (faster on slow\n"
               "disks; a machine crash may then leave a photo incomplete)");
  app.footer("Exit status: 0 all photos converted, 1 some skipped, 2 bad arguments or folders, or an\n"
             "error that ended the run (a file that could not be opened or created).");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kExitBadArguments;
  }

  TConversionSettings settings;
  settings.Recursive = recursive;
  settings.GrayLevel = gray;
  settings.QualityIndex = qv::cli::QualityIndexFor(quality);
  if (!qv::cli::ApplySizeRule(size, settings)) {
    std::cerr << "--size: expected 100%, 50%, 25%, 10% or WxH, got \"" << size << "\"\n";
    return kExitBadArguments;
  }
  if (auto unknown = qv::cli::ApplyEffects(effects, settings)) {
    std::cerr << "--effects: unknown effect \"" << *unknown << "\"\n";
    return kExitBadArguments;
  }
  if (!single.empty()) return RunSingle(single, settings, quality, options);
  if (source.empty()) {
    std::cerr << app.help();
    return kExitBadArguments;
  }
  qv::TBatchRequest request;
  request.source = source;
  request.target = target;
  request.settings = settings;
  request.quality = quality;
  request.options = options;
  request.jobs = jobs;
  request.syncSaves = !noSync;
  if (!maxMemory.empty()) {
    const auto limit = qv::ParseByteSize(maxMemory);
    if (!limit || *limit == 0) {
      std::cerr << "--max-memory: expected a size such as 512M or 4G, got \"" << maxMemory << "\"\n";
      return kExitBadArguments;
    }
    request.memoryLimit = *limit;
  }
  return RunFolder(std::move(request), quiet);
}
