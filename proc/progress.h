#pragma once
// Progress reports of the processing operations: TQvProgressEvent, called with (sender, percent).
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

}  // namespace qv
