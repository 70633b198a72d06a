#pragma once
// Bounded memory per photo: what converting one photo will take at its peak, judged from the file's
// header before any pixel is allocated, and a budget that the workers of one run share.
//
// A photo's header can promise far more pixels than its file holds (an all-white fax page of
// 65536 × 65536 compresses to 64 KB and decodes to gigabytes). Asking first lets the run skip such
// a photo with the figures instead of dying half-way, and lets two large photos take turns instead
// of failing side by side.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/core/convert_photo.h"
#include "app/core/settings.h"
#include "image/io_params.h"

namespace qv {

// "256M", "1.5G", "300k", "4096", "2GiB": k/M/G/T are powers of 1000, Ki/Mi/Gi/Ti powers of 1024,
// either optionally followed by "B"; blanks around the number and unit are allowed. A fraction is
// taken down to whole bytes. Nothing for anything else (empty, negative, garbage, overflow).
std::optional<uint64_t> ParseByteSize(std::string_view text);

// "38 GB", "1.5 GB", "256 MB", "512 kB", "900 B": decimal units, one decimal below 10 of a unit,
// whole units above, rounded to nearest.
std::string FormatByteSize(uint64_t bytes);

// The budget a run gets when the user names none; see the definition for the share taken.
uint64_t DefaultMemoryBudget();

// The memory converting one photo takes at its peak, and what it holds in each of its steps.
struct TPeakEstimate {
  uint64_t bytes = 0;  // the whole: what a budget is asked for
  // The most held while each step runs (what earlier steps left held included; 0 for a step the
  // conversion does not take). Rows read into the writer count as encoding.
  uint64_t decodeBytes = 0;    // the picture (or the rows) read, and what the reader holds beside it
  uint64_t turnBytes = 0;      // the picture turned upright
  uint64_t resampleBytes = 0;  // the resampled picture and the resampler's work areas
  uint64_t effectBytes = 0;    // the effects' work areas and buffers
  uint64_t encodeBytes = 0;    // the writer's work areas, its coefficients, the file coded in memory
  // Disk space of the buffers the image model puts in temporary files instead (not in `bytes`).
  // A file it cannot make sends the buffer to memory after all; one it cannot fill (the disk is
  // full) leaves zero rows in the photo without an error.
  uint64_t temporaryFileBytes = 0;
  TPhotoRoute route = TPhotoRoute::Whole;
  int32_t outputWidth = 0;  // the size the output is written at
  int32_t outputHeight = 0;
  // Larger than the writer takes (a JPEG side above 65500 pixels): such a photo fails at the save
  // whatever memory it has, after the whole decode and resample.
  bool outputTooLarge = false;
};

// The peak memory of ConvertPhoto on a photo whose header is `header` (the parameter set after
// TQvImageIO::ReadFileParamsDetected), with these settings and options, on the route RouteFor
// gives it. The reader's share comes from the format table's row of the file's type, the writer's
// from the row of the output format; the pictures and work areas of the turn, the size, the effects
// and the search for a target size are added step by step. A large block given back during the
// conversion is counted as still held unless a later request can take it again (the pixel pool
// and the heap keep what is freed), so that this bounds what the process holds. Buffers that the
// image model puts in a temporary file (above `fileThreshold` bytes) count two rows. `fileBytes`,
// when known, bounds what a reader holds of the file at once (a TIFF strip, a WebP file read whole);
// when 0, the image's uncompressed size stands in. `fileThreshold` −1 means the threshold new
// buffers get now. Nothing for a header without a size, or for a size rule that faults on it.
std::optional<TPeakEstimate> EstimatePhotoPeak(const TIOParamsVals& header, const TConversionSettings& s,
                                               const TConvertOptions& options, uint64_t fileBytes = 0,
                                               int64_t fileThreshold = -1);

// "needs 38 GB, limit 11 GB": why a photo was not converted under a budget.
std::string OverBudgetReason(uint64_t needed, uint64_t limit);

// Memory shared by the workers of one run; thread-safe. Requests are served in the order they
// came, so a large photo waiting for the others to finish is not overtaken for ever by small ones.
class TMemoryBudget {
 public:
  explicit TMemoryBudget(uint64_t limitBytes);
  TMemoryBudget(const TMemoryBudget&) = delete;
  TMemoryBudget& operator=(const TMemoryBudget&) = delete;

  uint64_t Limit() const { return limit_; }
  uint64_t Held() const;

  // False at once when bytes > Limit() (the photo can never fit). Otherwise waits until `bytes`
  // fit beside what the others hold and takes them; false if `cancelled` turns true while waiting
  // (looked at every 50 ms). A request that fits alone always gets the memory once nothing else is
  // held.
  bool Acquire(uint64_t bytes, const std::atomic<bool>& cancelled);
  void Release(uint64_t bytes);

 private:
  const uint64_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t held_ = 0;
  uint64_t next_ticket_ = 0;
  std::set<uint64_t> waiting_;  // tickets of the requests not yet served, oldest first
};

// An amount taken from a budget for a scope; given back when the holder goes (or at Release).
class TMemoryReservation {
 public:
  TMemoryReservation() = default;
  // Acquires at once; test Held() for the outcome.
  TMemoryReservation(TMemoryBudget& budget, uint64_t bytes, const std::atomic<bool>& cancelled);
  TMemoryReservation(TMemoryReservation&& other) noexcept;
  TMemoryReservation& operator=(TMemoryReservation&& other) noexcept;
  TMemoryReservation(const TMemoryReservation&) = delete;
  TMemoryReservation& operator=(const TMemoryReservation&) = delete;
  ~TMemoryReservation() { Release(); }

  bool Held() const { return budget_ != nullptr; }
  uint64_t Bytes() const { return bytes_; }
  void Release();

 private:
  TMemoryBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

}  // namespace qv
