#pragma once
// Progress reports of the processing operations: TQvProgressEvent, called with (sender, percent);
// and how an operation learns that it should be abandoned.
#include <atomic>

#include "image/progress.h"

namespace qv {

// Truncates a computed percentage toward zero and keeps it within 0..100: several of the progress
// formulas overshoot on their last row.
inline int ProgressPercent(double percent) {
  if (!(percent > 0)) return 0;
  if (percent >= 100) return 100;
  return static_cast<int>(percent);
}

inline void ReportProgress(const TQvProgressEvent& progress, void* sender, double percent) {
  if (progress) progress(sender, ProgressPercent(percent));
}

// What an operation looks at between bands of rows to learn that it should stop: a flag that
// another thread (a Stop button, a signal handler) may set at any time, and the component's own
// failure flag, which its progress handler may set as the I/O component's does. A 48-megapixel
// pass takes a second or more, far too long to make a stopped run wait for it; a check per band
// costs nothing next to the band's pixels.
struct TQvStopCheck {
  const std::atomic<bool>* cancel = nullptr;
  bool* aborting = nullptr;

  // True once the operation should be abandoned; the answer is kept in *aborting, so that the
  // caller can tell an abandoned operation from a finished one.
  bool Stop() const {
    if (aborting && *aborting) return true;
    if (!cancel || !cancel->load(std::memory_order_relaxed)) return false;
    if (aborting) *aborting = true;
    return true;
  }
};

}  // namespace qv
