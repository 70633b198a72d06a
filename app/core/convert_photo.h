#pragma once
// The recipe that turns one photo file into one JPEG file: load, size, effects, JPEG settings, save.
#include <atomic>
#include <string>

#include "app/core/outcome_texts.h"
#include "app/core/output_options.h"
#include "app/core/settings.h"
#include "io/image_view.h"

namespace qv {

struct TConvertResult {
  bool converted = false;
  std::string reason;  // why the photo was skipped, when it was
  TReason code = TReason::None;
  std::string damage;  // what the reader found wrong with data it still drew a picture from
  int32_t width = 0;   // the photo as read
  int32_t height = 0;
  int32_t outWidth = 0;
  int32_t outHeight = 0;
  int32_t quality = 0;          // the quality written with (0 for a lossless format)
  bool overTargetSize = false;  // even the lowest quality of a target file size did not fit
  // Stopped on request part-way (see TConvertOptions::cancel): nothing was written.
  bool abandoned = false;
};

struct TConvertOptions {
  // A JPEG that is reduced anyway is decoded at the largest DCT scale (1/2, 1/4, 1/8) that keeps it
  // at least as large as the output, then resampled to the same output size as the exact path.
  // Faster, but the pixels differ a little from the exact path's.
  bool FastJpegDecode = false;
  // The output would replace the source itself: a photo read from damaged data is then not written,
  // so that the original (which may still be completed or repaired) is kept.
  bool KeepDamagedOriginal = false;
  // The user's output choices (format, size and metadata rules); all off by default.
  TOutputOptions output;
  // The run's Stop, set from any thread. The resampling and the effects look at it between bands
  // of rows, and the conversion looks at it after each long step; once it is set the photo is
  // abandoned unwritten (the result says `abandoned`). A load or save in hand is stopped through
  // the I/O component's progress handler, which the caller sets.
  const std::atomic<bool>* cancel = nullptr;
  // Every photo is loaded whole, whatever its route would be: for comparing the routes.
  bool WholePicture = false;
  // The source's header as a header read of this run gave it (TQvImageIO::ReadFileParamsDetected;
  // its markers may have lost their bytes, its IPTC list and EXIF thumbnail may be gone), so that
  // the conversion decides its route and a reduced decode from it instead of reading the header
  // again; null: the conversion reads it when it needs it. It must describe the file as it is now.
  const TIOParamsVals* header = nullptr;
};

// How a conversion takes a photo through memory.
enum class TPhotoRoute : uint8_t {
  // The whole picture is loaded, turned upright, sized, given its effects and written.
  Whole,
  // The file's rows are read and sized into the output's picture, which the effects, the search
  // for a target size and the writer then take: the photo's full size is never held.
  RowsToPicture,
  // The rows are read, sized and encoded as they come: only rows and the writer's own buffers are
  // held.
  RowsToWriter,
};

// The route ConvertPhoto takes for a photo with this header (the parameter set after a header
// read) under these settings. Rows are taken where the format reads rows for this file and no
// quarter turn or flip is asked of the pixels; they go straight into the writer when the output is
// a JPEG with no effect and no target size. Every route gives the same bytes.
TPhotoRoute RouteFor(const TIOParamsVals& header, const TConversionSettings& settings, const TConvertOptions& options);

// Converts `source` into `destination` through the one image component `view`. The output choices
// of options.output apply in this order: turned upright, sized (never enlarged with noEnlarge),
// effects, coded (YCbCr with ycbcr), metadata kept as chosen, the quality for a target size found,
// saved in the chosen format, dates copied. A photo whose load fails (the reader reported failure,
// or no pixels of this photo were drawn) is not written: the result says so and the destination is
// left alone. Files that cannot be opened or created, and the
// size rule's division faults, raise to the caller.
TConvertResult ConvertPhoto(TQvImageView& view, const TConversionSettings& settings, const std::string& source,
                            const std::string& destination, const TConvertOptions& options = {});

// Throws, naming the format, when this build has no writer for it: a run asked for it ends at once.
void CheckWriterFor(TOutputFormat format);

// The ticked effects on the view's buffer, in their fixed order.
void ApplyEffectChain(TQvImageProc& proc, const TConversionSettings& settings);

}  // namespace qv
