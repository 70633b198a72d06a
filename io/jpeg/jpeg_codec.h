#pragma once
// The JPEG codec: decoding a JPEG stream into an Rgb24 buffer and the parameter set, encoding a
// buffer as a JPEG stream, and finding where a JPEG stream begins.
//
// Failure reporting: both operations report stream faults, bad data and user aborts through the
// progress record's Aborting flag. The decoder never lets a library error escape; the encoder
// raises EQvJpegException with the library message's text.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "image/io_params.h"
#include "image/progress.h"
#include "image/row_source.h"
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

namespace jpeg_detail {
class JpegRowDecoder;
}

// A JPEG file's rows as DecodeJpegStream would draw them, decoded as they are asked for. The
// constructor reads the header and starts the decompression (a progressive stream is read whole
// into the library's coefficient buffers there), filling the parameter set as DecodeJpegStream
// does; a stream that cannot be decoded gives a failed source at once. `progress` steers the
// start as it does a decode (its Aborting flag is shared); its damage note goes to Damage().
class TJpegRows final : public TRowSource {
 public:
  TJpegRows(std::unique_ptr<sys::Stream> stream, TIOParamsVals& params, const TProgressRec& progress);
  ~TJpegRows() override;
  int32_t Width() const override;
  int32_t Height() const override;
  const uint8_t* NextRow() override;
  bool Failed() const override { return failed_; }
  std::string Damage() const override { return damage_; }

 private:
  std::unique_ptr<sys::Stream> stream_;
  TProgressRec progress_;
  bool ownFlag_ = false;
  std::string damage_;
  std::unique_ptr<jpeg_detail::JpegRowDecoder> decoder_;
  std::vector<uint8_t> row_;
  bool failed_ = false;
};

// Writes `bitmap` (Rgb24; any other format is encoded from an Rgb24 copy) at the stream's position
// as the parameter set's JPEG fields say, with params.JpegMarkers after the library's own header
// marker. Stream faults set the Aborting flag; library errors raise EQvJpegException.
void EncodeJpegStream(sys::Stream& stream, TQvBitmap& bitmap, const TIOParamsVals& params,
                      TProgressRec& progress);
// The same from rows as they come: a source that gives out before its last row (failed, or
// stopped) sets the Aborting flag and leaves the stream short. A progressive encode holds the
// picture's coefficients, not its pixels.
void EncodeJpegRows(sys::Stream& stream, TRowSource& rows, const TIOParamsVals& params, TProgressRec& progress);

}  // namespace qv
