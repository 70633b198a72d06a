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

// Converts `source` into `destination` through the one image component `view`. A photo whose load
// fails (the reader reported failure, or no pixels of this photo were drawn) is not written: the
// result says so and the destination is left alone. Files that cannot be opened or created, and the
// size rule's division faults, raise to the caller.
TConvertResult ConvertPhoto(TQvImageView& view, const TConversionSettings& settings, const std::string& source,
                            const std::string& destination);

// The ticked effects on the view's buffer, in their fixed order.
void ApplyEffectChain(TQvImageProc& proc, const TConversionSettings& settings);

}  // namespace qv
