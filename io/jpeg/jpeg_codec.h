#pragma once
// The JPEG codec: decoding a JPEG stream into an Rgb24 buffer and the parameter set, encoding a
// buffer as a JPEG stream, and finding where a JPEG stream begins.
//
// Failure reporting: both operations report stream faults, bad data and user aborts through the
// progress record's Aborting flag. The decoder never lets a library error escape; the encoder
// raises EQvJpegException with the library message's text.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "sys/stream.h"

namespace qv {

// A library error, carrying the fixed English text of the library's message (placeholders shown
// as literal question marks).
class EQvJpegException : public std::runtime_error {
 public:
  explicit EQvJpegException(const std::string& message) : std::runtime_error(message) {}
};

// DefaultDpiX and DefaultDpiY (image/io_params.h) give the density written when DpiX or DpiY is 0.

// The absolute position of the first of the 100 positions from the current one on at which the
// bytes FF D8 FF stand, or −1 when none does. The stream position is left where it was.
int32_t LocateJpegStart(sys::Stream& stream);

// Decodes the JPEG data at the stream's position (up to 99 bytes of leading garbage are skipped).
// tablesStream: null, or an abbreviated tables-only datastream read first (ignored when it is
// `stream` itself). Unless headerOnly, `bitmap` becomes an Rgb24 image of the output size.
// rawComponents: the library delivers the stream's own components without colour conversion.
// Steered by params.JpegScale (0 = automatic from params.Width/Height), params.JpegDctMethod.
// Success means *progress.Aborting is still false on return.
void DecodeJpegStream(sys::Stream& stream, sys::Stream* tablesStream, TQvBitmap& bitmap,
                      TIOParamsVals& params, TProgressRec& progress, bool headerOnly,
                      bool rawComponents);

// Writes `bitmap` (Rgb24; any other format is encoded from an Rgb24 copy) at the stream's position
// as the parameter set's JPEG fields say, with params.JpegMarkers after the library's own header
// marker. Stream faults set the Aborting flag; library errors raise EQvJpegException.
void EncodeJpegStream(sys::Stream& stream, TQvBitmap& bitmap, const TIOParamsVals& params,
                      TProgressRec& progress);

}  // namespace qv
