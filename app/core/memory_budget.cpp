#include "app/core/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <utility>

#include "image/bitmap.h"
#include "image/codec_memory.h"
#include "image/format_table.h"
#include "io/formats.h"
#include "proc/resample.h"
#include "proc/work_memory.h"
#include "sys/memory_info.h"

namespace qv {

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;

// ---------------------------------------------------------------------------------------------
// Sizes

// A digit string with an optional fraction, a blank or none, and a unit.
std::optional<uint64_t> ParseSize(std::string_view t) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  size_t i = 0;
  unsigned __int128 whole = 0;
  bool digits = false;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    whole = whole * 10 + unsigned(t[i] - '0');
    if (whole > kMaxU64) return std::nullopt;
    digits = true;
  }
  // The fraction keeps 18 digits at most; later ones cannot change a whole byte of any unit here.
  uint64_t fraction = 0, scale = 1;
  if (i < t.size() && t[i] == '.') {
    ++i;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      digits = true;
      if (scale < 1000000000000000000ull) {
        fraction = fraction * 10 + unsigned(t[i] - '0');
        scale *= 10;
      }
    }
  }
  if (!digits) return std::nullopt;
  while (i < t.size() && blank(t[i])) ++i;
  std::string_view unit = t.substr(i);
  uint64_t multiplier = 1;
  if (!unit.empty() && unit != "B") {
    static constexpr char kLetters[] = "kmgt";
    const char letter = char(unit[0] | 0x20);  // either case
    const char* at = std::find(kLetters, kLetters + 4, letter);
    if (at == kLetters + 4) return std::nullopt;
    unit.remove_prefix(1);
    const bool binary = !unit.empty() && unit[0] == 'i';
    if (binary) unit.remove_prefix(1);
    if (!unit.empty() && unit != "B") return std::nullopt;
    const uint64_t base = binary ? 1024 : 1000;
    for (ptrdiff_t p = 0; p <= at - kLetters; ++p) multiplier *= base;
  }
  const unsigned __int128 bytes = whole * multiplier + (unsigned __int128)(fraction)*multiplier / scale;
  if (bytes > kMaxU64) return std::nullopt;
  return uint64_t(bytes);
}


// ---------------------------------------------------------------------------------------------
// Available memory

// What the process may still take under its control group's memory limits (version 2 or 1),
// taking the tightest of the group and its ancestors; nothing when none is set. A container's
// limit is invisible in /proc/meminfo, and exactly the case where a photo of tens of gigabytes
// must be refused rather than killed.
std::optional<uint64_t> CgroupRoom() {
  auto read = [](const std::string& path) -> std::optional<uint64_t> {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word == "max") return std::nullopt;
    return ParseSize(word);
  };
  std::ifstream self("/proc/self/cgroup");
  std::optional<uint64_t> room;
  for (std::string line; std::getline(self, line);) {
    // "0::/path" (version 2) or "4:memory:/path" (version 1, possibly with other controllers).
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string group = line.substr(second + 1);
    const bool v2 = controllers.empty();
    if (!v2 && ("," + controllers + ",").find(",memory,") == std::string::npos) continue;
    const std::string mount = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
    const char* limitFile = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* usageFile = v2 ? "/memory.current" : "/memory.usage_in_bytes";
    // The group's folder, its parents, and the mount's root (which is the group itself inside a
    // container with its own view).
    while (true) {
      const std::string dir = mount + (group == "/" ? "" : group);
      // Version 1 reports "no limit" as a number near 2^63.
      if (auto limit = read(dir + limitFile); limit && *limit < (uint64_t(1) << 62)) {
        const uint64_t used = read(dir + usageFile).value_or(0);
        const uint64_t here = *limit > used ? *limit - used : 0;
        room = room ? std::min(*room, here) : here;
      }
      if (group.empty() || group == "/") break;
      const size_t slash = group.rfind('/');
      group = slash == 0 || slash == std::string::npos ? "/" : group.substr(0, slash);
    }
  }
  return room;
}

// What the address-space limit (ulimit -v) still leaves; nothing when there is none.
std::optional<uint64_t> AddressSpaceRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  const uint64_t used = MulBytes(pages, uint64_t(::sysconf(_SC_PAGESIZE)));
  return limit.rlim_cur > used ? uint64_t(limit.rlim_cur) - used : 0;
}

// ---------------------------------------------------------------------------------------------
// The estimate

// What a conversion holds, step by step, in the order it takes and gives back its blocks. Given
// back is not gone: the pixel pool keeps a freed picture's block for a later picture that fits
// in it (big enough, and not more than about twice too big), and the heap keeps its freed memory
// for later requests of its own, so that what the heap holds is the most it ever held. The peak
// is what was held at the worst moment, kept blocks included.
class Ledger {
 public:
  using Id = size_t;
  // `threshold`: pictures above it go to a temporary file (see Picture).
  Ledger(uint64_t threshold, uint64_t* onDisk) : threshold_(threshold), onDisk_(onDisk) {}

  // A picture of the image model: all of it in memory, or for one placed in a temporary file
  // (above the threshold) the row it pages through and a spare.
  Id Picture(uint64_t width, uint64_t height, uint64_t bits) {
    const uint64_t size = PictureBytes(width, height, bits);
    if (size > threshold_) {
      *onDisk_ = AddBytes(*onDisk_, size);
      return Take(2 * PictureRowBytes(width, bits));
    }
    uint64_t bytes = size;
    if (size >= kLargeBlock) {
      auto best = kept_.end();
      for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (Fits(*it, size) && (best == kept_.end() || *it < *best)) best = it;
      if (best != kept_.end()) {
        bytes = *best;
        kept_.erase(best);
        keptBytes_ -= bytes;
      }
    }
    pictures_ = AddBytes(pictures_, bytes);
    blocks_.push_back({bytes, true});
    Note();
    return blocks_.size() - 1;
  }
  // A block of the heap.
  Id Take(uint64_t bytes) {
    heap_ = AddBytes(heap_, bytes);
    heapMost_ = std::max(heapMost_, heap_);
    blocks_.push_back({bytes, false});
    Note();
    return blocks_.size() - 1;
  }
  void Give(Id id) {
    Block& b = blocks_[id];
    if (b.picture) {
      pictures_ -= b.bytes;
      if (b.bytes >= kLargeBlock) {
        kept_.push_back(b.bytes);
        keptBytes_ = AddBytes(keptBytes_, b.bytes);
      }
    } else {
      heap_ -= b.bytes;
    }
    b.bytes = 0;
  }
  // A work area taken and given back within one step.
  void Pass(uint64_t bytes) { Give(Take(bytes)); }
  uint64_t Peak() const { return peak_; }
  // The peak since the last call: what one step took at most.
  uint64_t StepPeak() {
    const uint64_t p = stepPeak_;
    stepPeak_ = Held();
    return p;
  }

 private:
  struct Block {
    uint64_t bytes;
    bool picture;
  };
  // The pool's smallest block and its rule for reuse.
  static constexpr uint64_t kLargeBlock = 1 << 20;
  static bool Fits(uint64_t kept, uint64_t size) { return kept >= size && kept - size <= size + (2 << 20); }
  uint64_t Held() const { return AddBytes(AddBytes(pictures_, keptBytes_), heapMost_); }
  void Note() {
    peak_ = std::max(peak_, Held());
    stepPeak_ = std::max(stepPeak_, Held());
  }

  uint64_t threshold_;
  uint64_t* onDisk_;
  std::vector<Block> blocks_;   // by id; 0 bytes once given back
  std::vector<uint64_t> kept_;  // pictures' blocks given back to the pool
  uint64_t pictures_ = 0, keptBytes_ = 0, heap_ = 0, heapMost_ = 0, peak_ = 0, stepPeak_ = 0;
};

struct Sizes {
  int32_t width, height;
};

// The orientation ConvertPhoto turns the pixels from (1: none).
int32_t TurnedFrom(const TIOParamsVals& h, const TOutputOptions& out) {
  const int32_t o = h.TiffOrientation();
  return out.autoOrient && o >= 2 && o <= 8 ? o : 1;
}

// The output size of the size rule for a picture shown as w0 × h0 whose buffer is current, as
// ConvertPhoto asks for it (never enlarged with noEnlarge); nothing when the size stays. Throws like
// the rule does.
std::optional<Sizes> RuleTarget(const TConversionSettings& s, const TOutputOptions& out, int32_t w0, int32_t h0,
                                Sizes current) {
  const auto request = SizeRequestFor(s, w0, h0);
  if (!request) return std::nullopt;
  const TResampleSize t = ResampleTargetSize(current.width, current.height, request->width, request->height);
  if (out.noEnlarge && !(request->width < 0 && request->height < 0) &&
      (t.width > current.width || t.height > current.height))
    return std::nullopt;
  return Sizes{t.width, t.height};
}

// A reader of a format without a model of its own: the whole file, and the whole image decoded
// into the library's own buffer (up to four samples of up to 16 bits) and as much again for its
// planes.
TDecodeMemory UnknownReader(const TIOParamsVals& h, const TDecodeAsk& ask) {
  TDecodeMemory m;
  m.width = h.Width;
  m.height = h.Height;
  const uint64_t pixels = MulBytes(uint64_t(h.Width), uint64_t(h.Height));
  m.readerBytes = AddBytes(ask.fileBytes ? ask.fileBytes : MulBytes(pixels, 8),
                           AddBytes(MulBytes(pixels, h.BitsPerSample > 8 ? 16 : 8), 1 << 20));
  m.alphaPlane = h.SamplesPerPixel == 2 || h.SamplesPerPixel == 4;
  return m;
}

// What the writer of the output format takes; nothing for a format without a model.
TEncodeMemory Writer(const TFormatRow* row, const TEncodeAsk& ask) {
  return row && row->encodeMemory ? row->encodeMemory(ask) : TEncodeMemory{};
}

// The program's other per-photo needs: parameter sets, markers, stream buffers, progress.
constexpr uint64_t kFixed = 512 << 10;

TPeakEstimate Estimate(const TIOParamsVals& h, const TConversionSettings& s, const TConvertOptions& options,
                       uint64_t fileBytes, uint64_t threshold) {
  TPeakEstimate e;
  uint64_t onDisk = 0;
  Ledger L(threshold, &onDisk);
  const TOutputOptions& out = options.output;
  const TFormatRow* reader = FormatForType(h.FileType);
  const TFormatRow* writer = FormatForSaveExtension(ExtensionFor(out.format));
  e.route = RouteFor(h, s, options);
  const bool rows = e.route != TPhotoRoute::Whole;
  // A PNG has no quality to trade for size. Without a target size the file is written at the
  // quality of the settings (100 when they name none: the run's own quality is not known here).
  const bool searches = out.targetSize > 0 && out.format != TOutputFormat::Png;
  const int32_t quality = searches ? 100 : QualityForIndex(s.QualityIndex).value_or(100);
  // Metadata the writer is to carry: what the source has, unless it is stripped.
  const bool metadata = out.metadata != TMetadataMode::Strip &&
                        (h.ExifPresent || h.JpegMarkers.Count() > 0 || h.IptcInfo.Count() > 0);

  // --- the size: the rule applies to the picture as it is shown ---
  const int32_t orientation = TurnedFrom(h, out);
  const bool side = orientation >= 5;
  const int32_t w0 = side ? h.Height : h.Width, h0 = side ? h.Width : h.Height;
  const std::optional<Sizes> target = RuleTarget(s, out, w0, h0, {w0, h0});
  TDecodeAsk ask{.fileBytes = fileBytes, .rows = rows};
  // A reduced decode keeps at least the output's size (in the stored orientation).
  if (options.FastJpegDecode && target && target->width > 0 && target->height > 0) {
    ask.scaleToWidth = side ? target->height : target->width;
    ask.scaleToHeight = side ? target->width : target->height;
  }
  const TDecodeMemory d = reader && reader->decodeMemory ? reader->decodeMemory(h, ask) : UnknownReader(h, ask);
  const uint64_t dw = uint64_t(std::max(d.width, 0)), dh = uint64_t(std::max(d.height, 0));
  // The output is the rule's size, or (a reduced decode that already has it, or no rule) the
  // picture's own.
  Sizes shown = side ? Sizes{d.height, d.width} : Sizes{d.width, d.height};
  std::optional<Sizes> resize = target;
  if (resize && ask.scaleToWidth > 0 && shown.width == resize->width && shown.height == resize->height)
    resize.reset();
  const Sizes output = resize ? *resize : shown;
  const uint64_t w = uint64_t(output.width), ht = uint64_t(output.height);

  // --- the reading, the turn and the size ---
  bool bilevel = false;
  std::optional<Ledger::Id> picture, alpha;
  if (!rows) {
    const Ledger::Id readerArea = L.Take(d.readerBytes);
    bilevel = d.bilevel;
    const uint64_t bits = bilevel ? 1 : 24;
    picture = L.Picture(dw, dh, bits);
    if (d.alphaPlane) alpha = L.Picture(dw, dh, 8);
    for (int32_t i = 0; i < d.pictureCopies; ++i) L.Give(L.Picture(dw, dh, bits));
    L.Give(readerArea);
    e.decodeBytes = L.StepPeak();

    // Turned upright: each flip or quarter turn draws a new picture beside the old one, which is
    // then copied back into the component's buffer; a quarter turn reads the whole picture into
    // a block of its own first. The alpha plane does not survive a turn.
    if (orientation != 1) {
      if (alpha) L.Give(*alpha), alpha.reset();
      auto redraw = [&](uint64_t width, uint64_t height) {
        const Ledger::Id turned = L.Picture(width, height, bits);
        L.Give(*picture);
        picture = L.Picture(width, height, bits);
        L.Give(turned);
      };
      const int flips = orientation == 3 ? 2 : orientation == 2 || orientation == 4 || orientation == 5 || orientation == 7 ? 1 : 0;
      if (side) {
        const Ledger::Id all = L.Take(QuarterTurnWorkBytes(dw, dh, bits));
        redraw(dh, dw);
        L.Give(all);
      }
      for (int i = 0; i < flips; ++i) {
        L.Pass(FlipWorkBytes(side ? dh : dw, bits));
        redraw(side ? dh : dw, side ? dw : dh);
      }
      e.turnBytes = L.StepPeak();
    }

    if (resize) {
      const uint64_t W = uint64_t(shown.width), H = uint64_t(shown.height);
      if (bilevel) {
        // Drawn first as bilevel; unless the size stays, drawn again as colour.
        Ledger::Id result = L.Picture(w, ht, 1);
        if (w != W || ht != H) {
          L.Give(result);
          result = L.Picture(w, ht, 24);
          L.Pass(MonoResampleWorkBytes(W, H, w, ht));
          bilevel = false;
        }
        L.Give(*picture);
        picture = result;
      } else {
        const Ledger::Id result = L.Picture(w, ht, 24);
        L.Pass(AreaResampleWorkBytes(W, w));
        L.Give(*picture);
        picture = result;
      }
      if (alpha) {
        const Ledger::Id scaled = L.Picture(w, ht, 8);
        L.Pass(AlphaResampleWorkBytes(H, w));
        L.Give(*alpha);
        alpha = scaled;
      }
      e.resampleBytes = L.StepPeak();
    }
  } else {
    // Rows from the reader through the resampler: into the output's picture, or straight into
    // the writer.
    // The reader and the resampler stay until the photo is written; the reader's whole-image data
    // goes after the last row.
    L.Take(d.readerBytes - std::min(d.imageBytes, d.readerBytes));
    const Ledger::Id image = L.Take(d.imageBytes);
    e.decodeBytes = L.StepPeak();
    if (resize) L.Take(AreaResampleWorkBytes(dw, w));
    if (e.route == TPhotoRoute::RowsToPicture) {
      picture = L.Picture(w, ht, 24);
      L.Give(image);
      e.resampleBytes = L.StepPeak();
    } else {
      TEncodeAsk encode{.width = output.width, .height = output.height, .gray = s.GrayLevel || s.BlackWhite,
                        .jpegColorSpace = (s.GrayLevel || s.BlackWhite) ? 1 : out.ycbcr ? 2 : 0,
                        .quality = quality, .metadata = metadata};
      const TEncodeMemory m = Writer(writer, encode);
      e.outputTooLarge = m.tooLarge;
      if (!m.tooLarge) L.Pass(m.workBytes);
      e.encodeBytes = L.StepPeak();
    }
  }

  // --- the effects, on colour pictures ---
  if (picture && !bilevel) {
    if (s.Equalize) L.Pass(EqualizeWorkBytes(w));
    if (s.Blur) L.Pass(BlurWorkBytes(w));
    if (s.Wallis) L.Pass(WallisWorkBytes(w, ht));
    if (s.BlackWhite) {
      const Ledger::Id dithered = L.Picture(w, ht, 1);
      L.Pass(DitherWorkBytes(w));
      L.Give(*picture);
      picture = dithered;
      bilevel = true;
    }
    e.effectBytes = L.StepPeak();
  }

  // --- the writer: the search for a target size codes in memory, then the file is written ---
  e.outputWidth = output.width;
  e.outputHeight = output.height;
  if (picture) {
    TEncodeAsk encode{.width = output.width, .height = output.height, .bilevel = bilevel,
                      .gray = s.GrayLevel || s.BlackWhite,
                      .jpegColorSpace = (s.GrayLevel || s.BlackWhite) ? 1 : out.ycbcr ? 2 : 0,
                      .quality = quality, .metadata = metadata};
    e.outputTooLarge = Writer(writer, encode).tooLarge;
    // Coded in memory at each quality the search tries, from 100 down; then written.
    auto code = [&](bool inMemory) {
      encode.quality = inMemory ? 100 : quality;
      const TEncodeMemory m = Writer(writer, encode);
      // A bilevel picture the writer codes from colour: a bilevel copy, turned to colour.
      std::optional<Ledger::Id> colour;
      if (m.colourCopy) {
        const Ledger::Id copy = L.Picture(w, ht, 1);
        colour = L.Picture(w, ht, 24);
        L.Give(copy);
      }
      // The writer refuses an oversized picture before it takes anything large.
      if (!m.tooLarge) {
        const Ledger::Id work = L.Take(m.workBytes);
        // Coded into memory, the file grows by doubling: the last block and the one before it.
        if (inMemory) L.Pass(MulBytes(m.codedBytes, 3));
        L.Give(work);
      }
      if (colour) L.Give(*colour);
    };
    if (searches) code(true);
    code(false);
    e.encodeBytes = L.StepPeak();
  }

  e.bytes = AddBytes(L.Peak(), kFixed);
  e.temporaryFileBytes = onDisk;
  return e;
}

}  // namespace

std::optional<uint64_t> ParseByteSize(std::string_view text) {
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  return ParseSize(text);
}

std::string FormatByteSize(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  int unit = 0;
  double value = double(bytes);
  while (unit < 6 && value >= 999.5) {
    value /= 1000;
    ++unit;
  }
  // to_chars writes a point whatever the process locale, so that ParseByteSize reads back what this
  // writes (printf writes "1,5" under a German one).
  char text[32];
  auto written = [&](int decimals) {
    return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr);
  };
  // One decimal below 10 of a unit (bytes are whole), none above; "1.0" reads as "1".
  if (unit > 0 && value < 9.95) {
    std::string s = written(1);
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s + " " + kUnits[unit];
  }
  return written(0) + " " + kUnits[unit];
}

uint64_t DefaultMemoryBudget() {
  // Half of what is available. The estimate counts the photo's own buffers; the other half is for
  // what it cannot see: the pixel pool and the heap keeping blocks of earlier photos for reuse, the
  // page cache of the files read and written and of buffers placed in temporary files (also half of
  // the available memory by the image model's own rule), the rest of the system, and the error
  // of the estimate itself.
  const int64_t available = sys::AvailablePhysicalMemory();
  // Unknown: enough for ordinary photos one at a time, too little for the pathological ones.
  uint64_t room = available > 0 ? uint64_t(available) : 2 * kGiB;
  if (auto c = CgroupRoom()) room = std::min(room, *c);
  if (auto a = AddressSpaceRoom()) room = std::min(room, *a);
  return std::max<uint64_t>(room / 2, 64 * kMiB);
}

std::optional<TPeakEstimate> EstimatePhotoPeak(const TIOParamsVals& header, const TConversionSettings& s,
                                               const TConvertOptions& options, uint64_t fileBytes,
                                               int64_t fileThreshold) {
  if (header.Width <= 0 || header.Height <= 0) return std::nullopt;
  if (fileThreshold < 0) fileThreshold = DefaultFileThreshold != -1 ? DefaultFileThreshold : ComputeFileThreshold();
  try {
    return Estimate(header, s, options, fileBytes, uint64_t(fileThreshold));
  } catch (const EQvFloatError&) {
    return std::nullopt;  // the size rule faults on this photo; the conversion will say so
  } catch (const EQvImageTooLarge&) {
    return std::nullopt;
  }
}

std::string OverBudgetReason(uint64_t needed, uint64_t limit) {
  std::string n = FormatByteSize(needed), l = FormatByteSize(limit);
  // Rounded alike, the two would read as if the photo fitted.
  if (n == l) {
    n = std::to_string(needed) + " B";
    l = std::to_string(limit) + " B";
  }
  return "needs " + n + ", limit " + l;
}

// ---------------------------------------------------------------------------------------------
// The shared budget

TMemoryBudget::TMemoryBudget(uint64_t limitBytes) : limit_(limitBytes) {}

uint64_t TMemoryBudget::Held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

bool TMemoryBudget::Acquire(uint64_t bytes, const std::atomic<bool>& cancelled) {
  if (bytes > limit_) return false;
  std::unique_lock lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  waiting_.insert(ticket);
  // Served in order: only the oldest waiting request may take memory, and only once it fits.
  auto ready = [&] { return *waiting_.begin() == ticket && bytes <= limit_ - held_; };
  while (!ready()) {
    if (cancelled.load()) {
      waiting_.erase(ticket);
      changed_.notify_all();  // the next in line may be able to go now
      return false;
    }
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  waiting_.erase(ticket);
  held_ += bytes;
  changed_.notify_all();
  return true;
}

void TMemoryBudget::Release(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    held_ -= std::min(bytes, held_);
  }
  changed_.notify_all();
}

TMemoryReservation::TMemoryReservation(TMemoryBudget& budget, uint64_t bytes, const std::atomic<bool>& cancelled) {
  if (budget.Acquire(bytes, cancelled)) {
    budget_ = &budget;
    bytes_ = bytes;
  }
}

TMemoryReservation::TMemoryReservation(TMemoryReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

TMemoryReservation& TMemoryReservation::operator=(TMemoryReservation&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void TMemoryReservation::Release() {
  if (budget_) budget_->Release(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

}  // namespace qv
