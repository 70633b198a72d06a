#pragma once
// The batch run over a folder tree and the single-photo command, driving ConvertPhoto and reporting
// through the host's controls and the platform's boxes.
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/platform.h"
#include "io/image_view.h"

namespace qv {

struct TSkippedPhoto {
  std::string path;
  std::string reason;
};

struct TBatchOutcome {
  bool started = false;  // false when validation refused the folders
  int32_t converted = 0;
  std::vector<TSkippedPhoto> skipped;
};

// "转换:       " followed by round(i × 100 ÷ n) (halves to even) and "%.".
std::string ProgressStatusText(int32_t i, int32_t n);

// The final message of a run: the success text when every photo was converted, else a text that
// names each photo that could not be converted.
std::string RunFinishedText(const std::vector<TSkippedPhoto>& skipped);

// The Start button. Errors that end the run (a file that cannot be opened or created, a division
// fault of the size rule) propagate; wrap the call in RunGuarded.
TBatchOutcome RunBatch(TQvImageView& view, const std::string& sourceText, const std::string& targetText,
                       TBatchHost& host, TPlatform& platform);

// The single-photo command: "Resized <name>.jpg" beside the picked photo, then opened. Returns the
// written path, or "" when the dialog was cancelled or the photo could not be read.
std::string RunSinglePhoto(TQvImageView& view, TBatchHost& host, TPlatform& platform);

}  // namespace qv
