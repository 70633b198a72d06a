#pragma once
// The recipe that turns one photo file into one JPEG file: load, size, effects, JPEG settings, save.
#include <string>

#include "app/core/settings.h"
#include "io/image_view.h"

namespace qv {

struct TConvertResult {
  bool converted = false;
  std::string reason;  // why the photo was skipped, when it was
};

struct TConvertOptions {
  // A JPEG that is reduced anyway is decoded at the largest DCT scale (1/2, 1/4, 1/8) that keeps it
  // at least as large as the output, then resampled to the same output size as the exact path.
  // Faster, but the pixels differ a little from the exact path's.
  bool FastJpegDecode = false;
};

// Converts `source` into `destination` through the one image component `view`. A photo whose load
// fails (the reader reported failure, or no pixels of this photo were drawn) is not written: the
// result says so and the destination is left alone. Files that cannot be opened or created, and the
// size rule's division faults, raise to the caller.
TConvertResult ConvertPhoto(TQvImageView& view, const TConversionSettings& settings, const std::string& source,
                            const std::string& destination, const TConvertOptions& options = {});

// The ticked effects on the view's buffer, in their fixed order.
void ApplyEffectChain(TQvImageProc& proc, const TConversionSettings& settings);

}  // namespace qv
