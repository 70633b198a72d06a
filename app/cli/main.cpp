// quorvane-batch: the window's conversion without a window, for scripts and large jobs.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "app/cli/options.h"
#include "app/core/collect_files.h"
#include "app/core/convert_photo.h"
#include "app/core/job_groups.h"
#include "app/core/paths.h"
#include "app/core/platform.h"
#include "app/core/texts.h"
#include "sys/folders.h"
#include "sys/pixel_memory.h"

namespace {

using qv::TConversionSettings;

constexpr int kExitAllConverted = 0;
constexpr int kExitSomeSkipped = 1;
constexpr int kExitBadArguments = 2;

struct Job {
  std::string source;
  std::string target;
  qv::TConvertResult result;
  std::string error;  // an error that ended the run at this photo
};

// Every photo starts from a fresh parameter set, so that its output depends only on the photo and
// the settings, never on which photo the same worker converted before.
qv::TConvertResult ConvertOne(qv::TQvImageView& view, const TConversionSettings& s, int32_t quality,
                              const qv::TConvertOptions& options, const std::string& source,
                              const std::string& target) {
  view.IOParams().SetDefaults();
  view.IOParams().JpegQuality = quality;
  return qv::ConvertPhoto(view, s, source, target, options);
}

// Nothing here undoes an effect: the copies the window keeps for its undo list would only cost time.
void PrepareView(qv::TQvImageView& view) { view.SetAutoUndo(false); }

class ProgressLine {
 public:
  ProgressLine(bool enabled, size_t total) : enabled_(enabled && ::isatty(STDERR_FILENO)), total_(total) {}
  void Done(const std::string& file) {
    std::lock_guard lock(mutex_);
    ++done_;
    if (!enabled_) return;
    const int percent = total_ ? static_cast<int>(done_ * 100 / total_) : 100;
    std::string name = std::filesystem::path(file).filename().string();
    if (name.size() > 50) name = "…" + name.substr(name.size() - 49);
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %3d%% %s", done_, total_, percent, name.c_str());
    std::fflush(stderr);
  }
  void Finish() {
    if (enabled_ && done_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  bool enabled_;
  size_t total_;
  size_t done_ = 0;
  std::mutex mutex_;
};

int RunSingle(const std::string& photo, const TConversionSettings& s, int32_t quality,
              const qv::TConvertOptions& options) {
  if (!std::filesystem::is_regular_file(photo)) {
    std::cerr << qv::texts::kSourceNotFound << "\n";
    return kExitBadArguments;
  }
  qv::TQvImageView view;
  PrepareView(view);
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

int RunFolder(const std::string& sourceText, const std::string& targetText, const TConversionSettings& s,
              int32_t quality, const qv::TConvertOptions& options, unsigned jobs, bool quiet) {
  if (!qv::sys::FolderExists(sourceText)) {
    std::cerr << qv::texts::kSourceNotFound << "\n";
    return kExitBadArguments;
  }
  if (targetText.empty()) {
    std::cerr << qv::texts::kTargetMissing << "\n";
    return kExitBadArguments;
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string source = qv::WithTrailingSeparator(sourceText);
  const std::string target = qv::WithTrailingSeparator(targetText);

  std::vector<qv::TBatchEntry> entries;
  for (const auto& file : qv::CollectFiles(source, "*.*", s.Recursive))
    if (qv::IsPhotoExtension(file)) entries.push_back({file, qv::TargetPathFor(file, source, target)});
  auto groups = qv::GroupEntries(entries);
  if (jobs > 1) {
    // Biggest work first: the last photos to start are then small ones, and the workers finish
    // together instead of one converting a large photo alone at the end. The order changes no
    // output, since colliding entries stay together in their group, in list order.
    // The work is measured in pixels, from each file's header.
    qv::TQvImageView probe;
    std::vector<std::pair<int64_t, size_t>> weight;
    for (size_t g = 0; g < groups.size(); ++g) {
      int64_t pixels = 0;
      for (size_t i : groups[g]) {
        probe.IO().ReadFileParamsDetected(entries[i].source);
        pixels += int64_t(std::max(probe.IOParams().Width, 0)) * std::max(probe.IOParams().Height, 0);
      }
      weight.emplace_back(pixels, g);
    }
    std::stable_sort(weight.begin(), weight.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::vector<size_t>> ordered;
    for (const auto& [pixels, g] : weight) ordered.push_back(std::move(groups[g]));
    groups = std::move(ordered);
  }

  std::vector<Job> done(entries.size());
  std::atomic<size_t> next_group{0};
  std::atomic<bool> stop{false};
  ProgressLine progress(!quiet, entries.size());

  auto worker = [&] {
    qv::TQvImageView view;
    PrepareView(view);
    for (;;) {
      if (stop) return;
      const size_t g = next_group++;
      if (g >= groups.size()) return;
      for (size_t i : groups[g]) {
        if (stop) return;
        Job& job = done[i];
        job.source = entries[i].source;
        job.target = entries[i].target;
        try {
          qv::sys::EnsureFolderChain(std::filesystem::path(job.target).parent_path());
          job.result = ConvertOne(view, s, quality, options, job.source, job.target);
        } catch (const std::exception& e) {
          job.error = qv::ErrorBoxText(e.what());
          stop = true;  // as in the window: an error ends the run; photos already written stay
          return;
        }
        progress.Done(job.source);
      }
    }
  };
  jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(std::max<size_t>(groups.size(), 1))));
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
  worker();
  for (auto& t : threads) t.join();
  progress.Finish();

  size_t converted = 0, skipped = 0;
  std::string fatal;
  for (const Job& job : done) {
    if (!job.error.empty() && fatal.empty()) fatal = job.error;
    if (job.result.converted) {
      ++converted;
    } else if (!job.source.empty() && job.error.empty()) {
      ++skipped;
      std::cerr << "skipped: " << job.source << " (" << job.result.reason << ")\n";
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!fatal.empty()) {
    std::cerr << "error: " << fatal << "\n";
    std::cout << "stopped after " << converted << " photos, " << skipped << " skipped, " << seconds << " s\n";
    return kExitBadArguments;
  }
  std::printf("converted %zu, skipped %zu, %.2f s -> %s\n", converted, skipped, seconds, target.c_str());
  return skipped ? kExitSomeSkipped : kExitAllConverted;
}

}  // namespace

int main(int argc, char** argv) {
  qv::sys::KeepFreedHeapMemory();
  CLI::App app{"Quorvane batch photo resizer: every .jpg, .tif, .tiff and .bmp photo of SOURCE is fitted to\n"
               "the chosen size and written as a progressive JPEG at the same place under TARGET."};
  app.set_version_flag("--version", "quorvane-batch 1.1");
  std::string source, target, single, size = "50%", effects;
  int32_t quality = 75;
  qv::TConvertOptions options;
  bool recursive = false, gray = false, quiet = false;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  app.add_option("SOURCE", source, "source folder");
  app.add_option("TARGET", target, "target folder (created when missing)");
  app.add_option("--single", single, "convert one photo to \"Resized <name>.jpg\" beside it")->excludes("SOURCE");
  app.add_option("-s,--size", size, "100% | 50% | 25% | 10% | WxH (a box the photo is fitted into)")
      ->capture_default_str();
  app.add_option("-q,--quality", quality, "JPEG quality; 100/90/75/50/30 are the window's five choices")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  app.add_flag("-r,--recursive", recursive, "include subfolders");
  app.add_flag("--gray", gray, "write gray-level JPEGs");
  app.add_option("-e,--effects", effects, "comma-separated: equalize,blur,wallis,negative,bw");
  app.add_option("-j,--jobs", jobs, "photos converted at once (default: the number of cores)")
      ->check(CLI::Range(1u, 256u));
  app.add_flag("--quiet", quiet, "no progress line");
  app.add_flag("--fast", options.FastJpegDecode,
               "decode JPEGs at a reduced scale when the output is at most half their size (faster;\n"
               "the pixels differ slightly from the exact conversion)");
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
  return RunFolder(source, target, settings, quality, options, jobs, quiet);
}
