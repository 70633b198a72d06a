#pragma once
// Progress reporting shared by readers, writers and processing operations.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qv {

// Called with the sender and a percentage in 0..100.
using TQvProgressEvent = std::function<void(void* sender, int percent)>;

// What the I/O front end hands every reader and writer: the handler, the row counters the codec
// keeps, and the caller's failure flag. Readers report failure only by setting *Aborting.
struct TProgressRec {
  TQvProgressEvent OnProgress;
  void* Sender = nullptr;
  int32_t RowsDone = 0;
  double PercentPerRow = 0;
  double PercentPerChunk = 0;
  bool* Aborting = nullptr;
  // Where a reader notes that the data was damaged (cut short, corrupt segments) although it still
  // drew a picture; the first note is kept.
  std::string* Damage = nullptr;
  // The bytes a reader may take for this picture's pixels and its decoder's own buffers; 0 for no
  // limit. A reader that would need more refuses the file (Aborting) before it allocates them.
  uint64_t MemoryLimit = 0;

  bool Aborted() const { return Aborting && *Aborting; }
  void Abort() const {
    if (Aborting) *Aborting = true;
  }
  void ReportDamage(std::string_view reason) const {
    if (Damage && Damage->empty()) *Damage = reason;
  }
  // Reports a percentage (truncated, kept within 0..100) when a handler is set.
  void Report(double percent) const {
    if (!OnProgress) return;
    int p = !(percent > 0) ? 0 : percent >= 100 ? 100 : static_cast<int>(percent);
    OnProgress(Sender, p);
  }
};

}  // namespace qv
