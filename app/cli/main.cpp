// quorvane-batch: the window's conversion without a window, for scripts, archives and clusters.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "app/cli/messages.h"
#include "app/cli/options.h"
#include "app/cli/report.h"
#include "app/core/batch_driver.h"
#include "app/core/convert_photo.h"
#include "app/core/memory_budget.h"
#include "app/core/paths.h"
#include "app/core/platform.h"
#include "io/formats.h"
#include "quorvane_version.h"
#include "sys/pixel_memory.h"

namespace {

using qv::TConversionSettings;

// These are the statuses the --help footer lists. A stop by a signal instead returns 128 plus the
// signal number.
constexpr int kExitAllConverted = 0;
constexpr int kExitSomeSkipped = 1;
constexpr int kExitBadArguments = 2;
constexpr int kExitFatal = 3;

// The run to stop when a signal asks for it, and which signal did.
qv::TCancelToken* g_cancel = nullptr;
// Zero means no signal arrived; RunFolders then reports SIGINT.
volatile std::sig_atomic_t g_signal = 0;

// Runs in signal context. It records the signal number and, only while RunFolders has a run in
// progress, asks that run's token to cancel.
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
  // SA_RESETHAND restores the default action once the handler has run. That is what makes a second
  // signal of the same kind end the process at once.
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // With SIGXFSZ ignored, a write past the file-size limit returns an error (EFBIG) that the
  // writer can report.
  std::signal(SIGXFSZ, SIG_IGN);
}

// One self-rewriting status line on standard error, redrawn as each photo finishes with count,
// percentage and file name. It stays silent when disabled or when standard error is not a
// terminal, so logs and pipes get no escape codes.
class ProgressLine {
 public:
  // The terminal check is made once, at construction.
  explicit ProgressLine(bool enabled) : enabled_(enabled && ::isatty(STDERR_FILENO)) {}
  void Plan(size_t total) { total_ = total; }
  void Done(const std::string& file) {
    ++done_;
    if (!enabled_) return;
    // Example: with a total of 8 and 3 photos done, 300/8 rounds down to 37%. A zero total shows
    // 100%.
    const int percent = total_ ? static_cast<int>(done_ * 100 / total_) : 100;
    std::string name = std::filesystem::path(file).filename().string();
    // Long names keep their last 49 bytes behind an ellipsis, so the end of the name stays
    // visible.
    if (name.size() > 50) name = "…" + name.substr(name.size() - 49);
    // \r returns to column 0 and ESC[K erases the rest of the old line before the new text.
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %3d%% %s", done_, total_, percent, name.c_str());
    std::fflush(stderr);
  }
  // Before any other line on the terminal.
  void Clear() {
    // Erases only once something has been drawn, so a message printed next starts on a clean line.
    if (enabled_ && done_) std::fprintf(stderr, "\r\033[K");
  }

 private:
  bool enabled_;
  size_t total_ = 0;
  size_t done_ = 0;
};

// How RunFolders reports, set from --quiet, --verbose, --report and --single.
struct Output {
  bool quiet = false;
  bool verbose = false;
  std::string report;
  // The single-photo command: the written file's name on standard output instead of a summary.
  bool single = false;
};

// Runs one batch request and turns its summary into messages and an exit status. The report is
// opened first, so a bad --report path fails with status 2 before any signal handler is installed
// or the driver is called. Then signals are hooked, the driver runs with the callbacks below, and
// the kind of end chooses the message and status.
int RunFolders(const qv::cli::Messages& say, qv::TBatchRequest request, const Output& output) {
  std::unique_ptr<qv::cli::ReportWriter> report;
  if (!output.report.empty()) {
    std::string error;
    // request.dryRun makes the writer mark planned conversions as would-convert.
    report = qv::cli::ReportWriter::Open(output.report, error, request.dryRun);
    if (!report) {
      std::cerr << qv::cli::FileLine(output.report, error) << "\n";
      return kExitBadArguments;
    }
  }
  const auto started = std::chrono::steady_clock::now();
  qv::TCancelToken cancel;
  InstallSignalHandlers(cancel);
  // Dry runs get no progress line, because their plan lines share the terminal.
  ProgressLine progress(!output.quiet && !request.dryRun);
  qv::TBatchEvents events;
  // The driver announces its photo count; the first argument is unused here.
  events.planned = [&](int32_t, int32_t photos) { progress.Plan(static_cast<size_t>(photos)); };
  events.finished = [&](const qv::TPhotoOutcome& photo) {
    // A failed record write cancels the run, so no further photos go unrecorded. The failure
    // itself surfaces at Close.
    if (report && !report->Write(photo)) cancel.Cancel();
    // Problems are printed even without --verbose: skipped or damaged photos, and those left over
    // the --target-size.
    const bool problem = photo.status == qv::TPhotoStatus::Skipped || photo.status == qv::TPhotoStatus::Damaged ||
                         photo.reason == qv::TReason::OverTargetSize;
    if (request.dryRun) {
      // Standard output holds one kind of line: the plan's "SOURCE -> TARGET", or the records when
      // they go there; everything else is for the person watching.
      const bool planLine = photo.status == qv::TPhotoStatus::Converted;
      // With --report - the plan lines are dropped entirely, since the records on standard output
      // carry the plan.
      if (!planLine)
        std::cerr << say.DryRun(photo) << "\n";
      else if (output.report != "-")
        std::cout << say.DryRun(photo) << "\n";
    } else if (problem || output.verbose) {
      progress.Clear();
      std::cerr << say.Outcome(photo) << "\n";
    }
    // Outcomes with position 0 do not advance the progress count.
    if (photo.position > 0) progress.Done(photo.source);
  };
  // The callbacks above fire during this call; the references they hold stay valid until it
  // returns.
  const qv::TBatchSummary summary = qv::RunBatchDriver(request, events, cancel);
  progress.Clear();
  // The token dies with this function, so the handler must stop reaching it. A later signal only
  // records its number.
  g_cancel = nullptr;
  // A record that could not be written loses what a script relies on: the run was stopped after the
  // photo in hand, and ends as an error naming the report.
  if (report && !report->Close()) {
    std::cerr << say.ReportFailed(output.report, report->Error()) << "\n";
    return kExitFatal;
  }
  // The writer is destroyed here, so the report is finished before the remaining messages.
  report.reset();
  if (output.verbose)
    for (const std::string& file : summary.notPhotos) std::cerr << say.NotPhoto(file) << "\n";
  // Driver notices are printed even in --quiet runs.
  for (const std::string& notice : summary.notices) std::cerr << qv::cli::FileLine("", notice) << "\n";

  // These ends count as bad arguments: exit status 2, with no summary.
  switch (summary.end) {
    case qv::TBatchEnd::SourceNotFound:
      std::cerr << say.SourceNotFound(summary.error) << "\n";
      return kExitBadArguments;
    case qv::TBatchEnd::TargetMissing:
      std::cerr << say.TargetMissing() << "\n";
      return kExitBadArguments;
    case qv::TBatchEnd::Refused:
      std::cerr << qv::cli::FileLine("", summary.error) << "\n";
      return kExitBadArguments;
    default:
      break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Folder targets are printed with a trailing separator; the single-photo target is a file path
  // and stays as it is.
  const std::string target = output.single ? request.target : qv::WithTrailingSeparator(request.target);
  if (summary.end == qv::TBatchEnd::Failed) {
    std::cerr << say.Failed(summary) << "\n";
    // Folder runs still print the counts so far.
    if (!output.single) std::cerr << say.Summary(summary, seconds, target) << "\n";
    return kExitFatal;
  }
  if (summary.end == qv::TBatchEnd::Cancelled) {
    // Example: SIGTERM (15) gives 143. A cancel with no recorded signal is reported as SIGINT and
    // gives 130.
    const int signal = g_signal ? static_cast<int>(g_signal) : SIGINT;
    std::cerr << say.Interrupted(summary, signal) << "\n";
    return 128 + signal;
  }
  if (output.single) {
    // Only the file's name is printed, and only when the summary counts a conversion, a damaged
    // photo or one over the target size.
    if (!request.dryRun && (summary.converted + summary.damaged > 0 || summary.overSize > 0)) std::cout << target << "\n";
  }
  // A run is clean when no photo was skipped, damaged or over the target size; up-to-date photos
  // do not count against it.
  const bool clean = summary.skipped + summary.damaged + summary.overSize == 0;
  // --quiet hides only a clean summary. Dry runs print their plan instead of a summary.
  if (!output.single && !request.dryRun && !(output.quiet && clean))
    std::cerr << say.Summary(summary, seconds, target) << "\n";
  return clean ? kExitAllConverted : kExitSomeSkipped;
}

// "I/N" with 0 ≤ I < N.
bool ParseShard(const std::string& text, uint32_t& index, uint32_t& count) {
  // Example: "3/4" gives index 3 and count 4. "4/4", "3/0" and text without a slash are refused,
  // and index and count are then left untouched.
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  const auto i = qv::ParseInteger(text.substr(0, slash));
  const auto n = qv::ParseInteger(text.substr(slash + 1));
  if (!i || !n || *n < 1 || *i < 0 || *i >= *n) return false;
  index = static_cast<uint32_t>(*i);
  count = static_cast<uint32_t>(*n);
  return true;
}

// One path per line ("-": standard input); empty lines are skipped.
bool ReadFileList(const std::string& from, std::vector<std::string>& list) {
  std::ifstream file;
  if (from != "-") {
    file.open(from);
    // False only when a named file cannot be opened; the caller then reports strerror(errno).
    if (!file) return false;
  }
  std::istream& in = from == "-" ? std::cin : file;
  for (std::string line; std::getline(in, line);) {
    // A trailing carriage return is dropped, so lists with CRLF endings work. Other spaces stay in
    // the path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) list.push_back(line);
  }
  return true;
}

// The first lines of --help: what the program does, with the photo extensions of the format table,
// so that the list never falls behind what the walk takes.
std::string Description() {
  std::string text = "Quorvane batch photo resizer: every photo of each SOURCE folder (or each SOURCE photo) is\n"
                     "fitted to the chosen size and written as a progressive JPEG (or --format) at the same place\n"
                     "under TARGET. Photos are taken by their extension, in any case:";
  // Counting starts from the width of the text's last line, so the first wrap falls in the right
  // place.
  size_t column = text.size() - text.rfind('\n') - 1;
  for (const std::string& ext : qv::PhotoFileExtensions()) {
    // Wraps before any extension that would pass column 80, and continuation lines start with one
    // space. Example: at column 75 a four-letter extension needs 75+1+4 = 80 and still fits; the
    // next one wraps.
    if (column + 1 + ext.size() > 80) {
      text += "\n ";
      column = 1;
    }
    text += " " + ext;
    column += 1 + ext.size();
  }
  return text + ".";
}

}  // namespace

// Parses the command line into one batch request and refuses bad or conflicting values with status
// 2 before anything runs. It then hands the request to RunFolders, whose result is the exit
// status.
int main(int argc, char** argv) {
  qv::sys::KeepFreedHeapMemory();
  qv::cli::Messages say{qv::cli::LanguageFromEnvironment()};
  CLI::App app{Description()};
  app.set_version_flag("--version", std::string("quorvane-batch ") + QV_VERSION);
  std::vector<std::string> paths;
  std::string single, size = "50%", effects, maxMemory, filesFrom, shard, metadata = "rebuild", targetSize,
      format = "jpeg";
  int32_t quality = 75;
  qv::TConvertOptions options;
  bool recursive = false, gray = false, noSync = false, skipExisting = false, dryRun = false;
  Output output;
  // hardware_concurrency may report 0 when it cannot tell, hence the floor of 1.
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  // All positional words go into one list. The last one is the target when there are two or more.
  app.add_option("SOURCE... TARGET", paths,
                 "source folders or photos, then the target folder (created when missing; a TARGET\n"
                 "inside a SOURCE is never walked, so its outputs are not converted again)");
  app.add_option("--single", single,
                 "convert one photo to \"Resized <name>.jpg\" beside it (takes --dry-run, --report and\n"
                 "the output choices; --recursive, --files-from and --shard are refused)");
  app.add_option("-s,--size", size,
                 "100% | 50% | 25% | 10% | WxH (a box the photo is fitted into) | N (fitted into N x N:\n"
                 "the long edge becomes N)")
      ->capture_default_str();
  app.add_option("-q,--quality", quality, "JPEG quality; 100/90/75/50/30 are the window's five choices")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  app.add_flag("-r,--recursive", recursive, "include subfolders (links to folders are not followed)");
  app.add_flag("--gray", gray, "write gray-level JPEGs");
  app.add_option("-e,--effects", effects, "comma-separated: equalize,blur,wallis,negative,bw");
  app.add_option("-j,--jobs", jobs, "photos converted at once (default: the number of cores)")
      ->check(CLI::Range(1u, 256u));
  app.add_flag("--quiet", output.quiet,
               "no progress line, and no summary when every photo converted (problems and their\n"
               "summary are still printed)");
  app.add_flag("--verbose", output.verbose,
               "a line for every photo with what happened to it, and for every file that is no photo");
  app.add_option("--report", output.report,
                 "JSON Lines records, one per photo, written as each ends (\"-\": standard output):\n"
                 "source, target, status (converted|skipped|damaged|up-to-date; would-convert in a\n"
                 "dry run, whose plan lines then stay off standard output), reason, width, height,\n"
                 "out_width, out_height, bytes_in, bytes_out, quality, ms");
  app.add_flag("--skip-existing", skipExisting, "leave a target that is newer than its source (up to date)");
  app.add_flag("--dry-run", dryRun, "print what would be converted and where; write nothing");
  app.add_option("--files-from", filesFrom,
                 "convert the photos listed in this file (\"-\": standard input), one per line, relative\n"
                 "to the one SOURCE folder or absolute within it, instead of walking it");
  app.add_option("--shard", shard,
                 "I/N: convert only share I (0 … N-1) of the photos; the N shards of one command are\n"
                 "disjoint, may run at once into one TARGET, and together write what one run writes");
  app.add_flag("--fast", options.FastJpegDecode,
               "decode JPEGs at a reduced scale when the output is at most half their size (faster;\n"
               "the pixels differ slightly from the exact conversion)");
  qv::TOutputOptions& out = options.output;
  app.add_flag("--no-enlarge", out.noEnlarge,
               "a photo the size rule would enlarge (smaller than the box) keeps its size");
  app.add_flag("--auto-orient", out.autoOrient,
               "turn the pixels upright as the EXIF (or TIFF) orientation says, before the size rule;\n"
               "the output says orientation 1");
  app.add_flag("--ycbcr", out.ycbcr,
               "write colour JPEGs as YCbCr with 2x2 chroma subsampling and a JFIF marker, as most\n"
               "programs do: files about 2.5 times smaller, encoded about twice as fast (default: RGB\n"
               "colour without subsampling); gray-level output is unchanged");
  app.add_flag("--keep-dates", out.keepDates, "give each output the modification and access time of its source");
  app.add_option("--metadata", metadata,
                 "rebuild: an EXIF block made from the photo's main fields, other markers carried over\n"
                 "(default); keep: the photo's own EXIF (GPS, lens, maker notes), XMP and ICC, with the\n"
                 "pixel size, the orientation and the thumbnail mended (a TIFF has no EXIF block to keep:\n"
                 "rebuild then); strip: no EXIF, IPTC, XMP or comments (an ICC profile stays)")
      ->capture_default_str();
  app.add_option("--target-size", targetSize,
                 "e.g. 300k or 1.5M: the highest quality (10 to 100) whose output fits, found by\n"
                 "bisection in memory; replaces -q; a photo still larger at 10 is written at 10 and\n"
                 "named; PNG output ignores it (lossless)");
  app.add_option("--format", format,
                 "jpeg | webp | png: the output format and extension (WebP at the -q quality, PNG\n"
                 "lossless)")
      ->capture_default_str();
  app.add_option("--max-memory", maxMemory,
                 "memory the conversions may take together, e.g. 512M or 4G (default: a share of the\n"
                 "available memory); a photo that needs more is skipped and named");
  app.add_flag("--no-sync", noSync,
               "do not flush each photo to the disk before it replaces the old file (faster on slow\n"
               "disks; a machine crash may then leave a photo incomplete)");
  app.footer(
      "Exit status: 0 all photos converted; 1 some skipped, damaged or over the target size; 2 bad\n"
      "arguments, a missing source, or a target folder another run holds; 3 an error that ended the\n"
      "run (target not writable, disk full, no writer for the --format); 130, 143, 129 stopped by SIGINT, SIGTERM, SIGHUP (the photo in hand is\n"
      "abandoned, nothing is left half-written, the summary so far is printed).\n"
      "Messages are in English, or in Chinese under a zh* locale (LC_ALL, LC_MESSAGES, LANG).\n\n"
      "Examples:\n"
      "  quorvane-batch -r -s 1600x1200 -q 90 ~/Pictures ~/Pictures-small\n"
      "  quorvane-batch -r -s 2048 --no-enlarge --auto-orient --ycbcr --metadata strip ~/Phone ~/Share\n"
      "  quorvane-batch -r --skip-existing --report run.jsonl --shard 0/4 /archive /archive-web");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the error. --help and --version give 0; any parse
    // error gives status 2.
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kExitBadArguments;
  }

  TConversionSettings settings;
  settings.Recursive = recursive;
  settings.GrayLevel = gray;
  // This is -1 for qualities other than the five presets; request.quality carries the exact value
  // either way.
  settings.QualityIndex = qv::cli::QualityIndexFor(quality);
  // Every refusal prints one FileLine and exits with status 2.
  auto refuse = [](const std::string& text) {
    std::cerr << qv::cli::FileLine("", text) << "\n";
    return kExitBadArguments;
  };
  if (!qv::cli::ApplySizeRule(size, settings)) return refuse("--size: expected 100%, 50%, 25%, 10% or WxH, got \"" + size + "\"");
  if (auto unknown = qv::cli::ApplyEffects(effects, settings)) return refuse("--effects: unknown effect \"" + *unknown + "\"");
  if (const auto mode = qv::ParseMetadata(metadata))
    out.metadata = *mode;
  else
    return refuse("--metadata: expected rebuild, keep or strip, got \"" + metadata + "\"");
  if (const auto chosen = qv::ParseFormat(format))
    out.format = *chosen;
  else
    return refuse("--format: expected jpeg, webp or png, got \"" + format + "\"");
  if (!targetSize.empty()) {
    const auto bytes = qv::ParseByteSize(targetSize);
    // A zero size is refused along with an unparsable one.
    if (!bytes || *bytes == 0) return refuse("--target-size: expected a size such as 300k or 1.5M, got \"" + targetSize + "\"");
    out.targetSize = *bytes;
    // A target size lets the quality vary from photo to photo, so messages and the summary show
    // it.
    say.showQuality = true;
  }
  qv::TBatchRequest request;
  if (!single.empty()) {
    // One photo through the same driver as folders: signals, temporaries, damage, the folder's lock
    // and records as for any run. Options that choose photos of a folder have nothing to choose.
    if (!paths.empty()) return refuse("--single takes no SOURCE or TARGET");
    if (!filesFrom.empty()) return refuse("--files-from cannot be used with --single");
    if (!shard.empty()) return refuse("--shard cannot be used with --single");
    if (recursive) return refuse("--recursive cannot be used with --single");
    request.sources = {single};
    // The output goes beside the photo, with the extension of the chosen format.
    request.target = qv::SinglePhotoTarget(single, qv::ExtensionFor(options.output.format));
    request.targetIsFile = true;
    output.single = true;
  } else if (paths.empty()) {
    // With no paths and no --single, the help goes to standard error and the status is 2.
    std::cerr << app.help();
    return kExitBadArguments;
  } else {
    // With only one path the target stays empty.
    request.target = paths.size() >= 2 ? paths.back() : std::string();
    // Every path but the last is a source: "a b c" gives sources a and b, and target c.
    request.sources.assign(paths.begin(), paths.end() - (paths.size() >= 2 ? 1 : 0));
  }
  request.settings = settings;
  request.quality = quality;
  request.options = options;
  request.jobs = jobs;
  request.syncSaves = !noSync;
  request.skipExisting = skipExisting;
  request.dryRun = dryRun;
  if (!maxMemory.empty()) {
    const auto limit = qv::ParseByteSize(maxMemory);
    // Same rule as --target-size: a zero or unparsable value is refused.
    if (!limit || *limit == 0) return refuse("--max-memory: expected a size such as 512M or 4G, got \"" + maxMemory + "\"");
    request.memoryLimit = *limit;
  }
  // The shard fields are set only when --shard is given.
  if (!shard.empty() && !ParseShard(shard, request.shardIndex, request.shardCount))
    return refuse("--shard: expected I/N with 0 <= I < N, got \"" + shard + "\"");
  if (!filesFrom.empty()) {
    // Listed paths are relative to, or within, one folder. So exactly one SOURCE that is an
    // existing directory is required, which with a TARGET means two positional paths.
    if (request.sources.size() != 1 || !std::filesystem::is_directory(request.sources[0]))
      return refuse("--files-from needs exactly one SOURCE folder");
    std::vector<std::string> list;
    // Reading "-" consumes all of standard input before the run starts.
    if (!ReadFileList(filesFrom, list)) return refuse(filesFrom + ": " + std::strerror(errno));
    request.fileList = std::move(list);
  }
  return RunFolders(say, std::move(request), output);
}
