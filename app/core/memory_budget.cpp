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
#include "image/format_table.h"
#include "proc/resample.h"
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

// a × b and a + b, held at the largest value instead of wrapping: an estimate that overflows is
// simply too large for any budget.
uint64_t Mul(uint64_t a, uint64_t b) {
  unsigned __int128 v = (unsigned __int128)a * b;
  return v > kMaxU64 ? kMaxU64 : uint64_t(v);
}
uint64_t Add(uint64_t a, uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }
uint64_t Ceil8(uint64_t v) { return (v + 7) / 8; }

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
  const uint64_t used = Mul(pages, uint64_t(::sysconf(_SC_PAGESIZE)));
  return limit.rlim_cur > used ? uint64_t(limit.rlim_cur) - used : 0;
}

// ---------------------------------------------------------------------------------------------
// The estimate

// The image model's row length (32-bit aligned) and whole-buffer size.
uint64_t RowBytes(uint64_t width, uint64_t bits) { return (Mul(width, bits) + 31) / 32 * 4; }
uint64_t BufferBytes(uint64_t width, uint64_t height, uint64_t bits) { return Mul(RowBytes(width, bits), height); }

// What a buffer of the image model holds in memory: all of it, or for one placed in a temporary
// file (above the threshold) the row it pages through and a spare.
struct Placement {
  uint64_t threshold;
  uint64_t* onDisk;  // the sum of the buffers placed in files
  uint64_t Held(uint64_t width, uint64_t height, uint64_t bits) const {
    const uint64_t size = BufferBytes(width, height, bits);
    if (size <= threshold) return size;
    *onDisk = Add(*onDisk, size);
    return 2 * RowBytes(width, bits);
  }
};

// The whole-image coefficient buffers of libjpeg (a progressive encode, or any progressive
// decode): 64 coefficients of 2 bytes per 8 × 8 block and component. Block counts are rounded up
// to whole MCUs, which the padding of three blocks covers for every sampling the format allows.
uint64_t CoefficientBytes(uint64_t width, uint64_t height, uint64_t components) {
  return Mul(Mul(Mul(Ceil8(width) + 3, Ceil8(height) + 3), 128), components);
}

// The JPEG codec's row-sized work areas (colour conversion, sampling, one MCU row) and its fixed
// tables and stream buffers.
uint64_t CodecRowBytes(uint64_t width, uint64_t components) { return Add(Mul(Mul(width, components), 64), 1 * kMiB); }

// The bicubic area resampler's column tables and row slots (see resample_area.cpp): pieces and
// steps for every source and destination column, five copied source rows, per-column
// accumulators.
uint64_t AreaResampleBytes(uint64_t srcWidth, uint64_t dstWidth) {
  return Add(Add(Mul(srcWidth, 256), Mul(dstWidth, 320)), 64 * kKiB);
}

struct Sizes {
  int32_t width, height;
};

// The size that ConvertPhoto's size rule gives a width × height picture, or the same size when the
// rule keeps it. Throws like the rule does.
Sizes RuleTarget(const TConversionSettings& s, int32_t width, int32_t height) {
  const auto request = SizeRequestFor(s, width, height);
  if (!request) return {width, height};
  const TResampleSize t = ResampleTargetSize(width, height, request->width, request->height);
  return {t.width, t.height};
}

TPeakEstimate Estimate(const TIOParamsVals& h, const TConversionSettings& s, const TConvertOptions& options,
                       uint64_t fileBytes, Placement place) {
  TPeakEstimate e;
  const bool jpeg = h.FileType == kFileTypeJpeg;

  // --- the load ---
  Sizes decoded{h.Width, h.Height};
  bool bilevel = false;
  Sizes resampled = decoded;  // the size the JPEG is written at
  bool resamples = false;
  if (jpeg) {
    const int32_t fullW = h.JpegOriginalWidth > 0 ? h.JpegOriginalWidth : h.Width;
    const int32_t fullH = h.JpegOriginalHeight > 0 ? h.JpegOriginalHeight : h.Height;
    decoded = {fullW, fullH};
    // The fast path decodes at the largest DCT scale that keeps the output size.
    if (options.FastJpegDecode && SizeRequestFor(s, fullW, fullH)) {
      const Sizes target = RuleTarget(s, fullW, fullH);
      int n = 3;
      while (n > 0 && !((fullW >> n) >= target.width && (fullH >> n) >= target.height)) --n;
      const int32_t d = 1 << n;
      decoded = {(fullW + d - 1) / d, (fullH + d - 1) / d};
      resampled = target;
      resamples = decoded.width != target.width || decoded.height != target.height;
    } else {
      resampled = RuleTarget(s, decoded.width, decoded.height);
      resamples = SizeRequestFor(s, decoded.width, decoded.height).has_value();
    }
    const uint64_t components = std::clamp(h.SamplesPerPixel, 1, 4);
    e.decodeBytes = place.Held(uint64_t(decoded.width), uint64_t(decoded.height), 24);
    e.decodeBytes = Add(e.decodeBytes, CodecRowBytes(uint64_t(fullW), components));
    if (h.JpegProgressive) e.decodeBytes = Add(e.decodeBytes, CoefficientBytes(uint64_t(fullW), uint64_t(fullH), components));
  } else {
    const uint64_t w = uint64_t(h.Width), ht = uint64_t(h.Height);
    const bool tiff = h.FileType == kFileTypeTiff;
    // Only the TIFF and BMP readers keep 1-bit pictures as they are; the others give colour rows.
    bilevel = (tiff || h.FileType == kFileTypeBmp) && h.BitsPerSample == 1 && h.SamplesPerPixel == 1 &&
              !(tiff && h.TiffPhotometric == 3);
    resampled = RuleTarget(s, h.Width, h.Height);
    resamples = SizeRequestFor(s, h.Width, h.Height).has_value();
    e.decodeBytes = place.Held(w, ht, bilevel ? 1 : 24);
    // What the reader holds of the file at once (a TIFF strip or tile, whatever its compression;
    // BMP run-length data; anything of another reader): at most the file; without its size, the
    // image's uncompressed bytes. An uncompressed BMP is read row by row.
    const uint64_t sampleBits = Mul(uint64_t(std::max(h.BitsPerSample, 1)), uint64_t(std::max(h.SamplesPerPixel, 1)));
    const uint64_t packedRow = RowBytes(w, sampleBits);
    const bool rowByRow = h.FileType == kFileTypeBmp && h.BmpCompression == 0;
    if (!rowByRow) e.decodeBytes = Add(e.decodeBytes, fileBytes ? fileBytes : Mul(packedRow, ht));
    // A reader of another format (behind an outside library) may decode the whole image into its
    // own buffer before handing rows over: up to four samples of up to 16 bits, and as much again
    // for the library's internal planes.
    if (!tiff && h.FileType != kFileTypeBmp)
      e.decodeBytes = Add(e.decodeBytes, Mul(Mul(w, ht), h.BitsPerSample > 8 ? 16 : 8));
    // Row scratch of the decoders (raw row, predictor, LZW output).
    e.decodeBytes = Add(e.decodeBytes, Add(Mul(packedRow, 4), 1 * kMiB));
    if (h.SamplesPerPixel == 2 || h.SamplesPerPixel == 4) {
      // An alpha channel: the reader's 8-bit mask (always in memory), then the alpha plane.
      if (tiff) e.decodeBytes = Add(e.decodeBytes, BufferBytes(w, ht, 8));
      e.decodeBytes = Add(e.decodeBytes, place.Held(w, ht, 8));
    }
    if (tiff && h.TiffApplyOrientation && h.TiffOrientation() >= 2 && h.TiffOrientation() <= 8)
      e.decodeBytes = Add(e.decodeBytes, place.Held(w, ht, bilevel ? 1 : 24));
  }
  const bool alpha = !jpeg && (h.SamplesPerPixel == 2 || h.SamplesPerPixel == 4);

  // --- the resample (rfBicubic) ---
  const uint64_t W = uint64_t(decoded.width), H = uint64_t(decoded.height);
  const uint64_t w = uint64_t(resampled.width), ht = uint64_t(resampled.height);
  bool outBilevel = bilevel;
  if (resamples) {
    if (bilevel) {
      // The result is first allocated bilevel; unless the size stays, it is allocated again as
      // colour (the first block stays in the pixel pool).
      e.resampleBytes = place.Held(w, ht, 1);
      const bool same = w == W && ht == H;
      if (!same) {
        e.resampleBytes = Add(e.resampleBytes, place.Held(w, ht, 24));
        outBilevel = false;
        const double sx = double(w) / double(W), sy = double(H) > 0 ? double(ht) / double(H) : 1;
        // An enlargement in either direction works through a full-height grey scratch raster.
        if (sx >= 1 || sy >= 1)
          e.resampleBytes = Add(e.resampleBytes, Add(Mul(RowBytes(w, 8), H), Mul(w, 8)));
        else
          e.resampleBytes = Add(e.resampleBytes, Add(Mul(W, 4), RowBytes(W, 1)));
      }
    } else {
      e.resampleBytes = Add(place.Held(w, ht, 24), AreaResampleBytes(W, w));
    }
    if (alpha) {
      // The alpha plane is scaled alongside through a full-height scratch raster.
      e.resampleBytes = Add(e.resampleBytes, Add(place.Held(w, ht, 8), Add(Mul(RowBytes(w, 8), H), Mul(w, 12))));
    }
  }

  // --- the effects ---
  if (!outBilevel) {
    if (s.Blur) {
      // Ring of float rows for the vertical pass (the kernel of radius 2 is 17 taps wide), plus a
      // padded row and accumulators.
      e.effectBytes = Add(e.effectBytes, Add(Mul(w, 3 * 4 * 24), Mul(w + 256, 3 * 4 * 3)));
    }
    if (s.Wallis) {
      const uint64_t side = std::min(w, ht) + 29;
      const uint64_t window = std::max<uint64_t>(side * 2 / 100, 21) + 2;
      const uint64_t extended = w + 2 * window + 8;
      e.effectBytes = Add(e.effectBytes, Add(Mul(Mul(window + 1, extended), 4), Mul(extended, 48)));
    }
    if (s.Equalize) e.effectBytes = Add(e.effectBytes, Add(Mul(w, 3 * 8), 64 * kKiB));
    if (s.BlackWhite) {
      e.effectBytes = Add(e.effectBytes, Add(place.Held(w, ht, 1), RowBytes(w, 1)));
      outBilevel = true;
    }
  }

  // --- the save ---
  e.outputWidth = resampled.width;
  e.outputHeight = resampled.height;
  e.outputTooLarge = resampled.width > kJpegMaxDimension || resampled.height > kJpegMaxDimension;
  if (outBilevel) {
    // The encoder works on a colour copy: the bilevel copy, converted beside it.
    e.encodeBytes = Add(place.Held(w, ht, 1), place.Held(w, ht, 24));
  }
  // The library refuses an oversized image before it allocates anything large.
  if (!e.outputTooLarge) {
    const uint64_t components = (s.GrayLevel || s.BlackWhite) ? 1 : 3;
    e.encodeBytes = Add(e.encodeBytes, Add(CoefficientBytes(w, ht, components), CodecRowBytes(w, 3)));
  }

  // The program's other per-photo needs: parameter sets, markers, stream buffers, progress.
  constexpr uint64_t kFixed = 4 * kMiB;
  e.bytes = Add(Add(Add(e.decodeBytes, e.resampleBytes), Add(e.effectBytes, e.encodeBytes)), kFixed);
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
    uint64_t onDisk = 0;
    TPeakEstimate e = Estimate(header, s, options, fileBytes, Placement{uint64_t(fileThreshold), &onDisk});
    e.temporaryFileBytes = onDisk;
    return e;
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
