/*
 * Reverses horizontal differencing in place by adding to each sample the sample one pixel to its
 * left. Samples are walked left to right, so each addition uses a value that is already restored.
 */
#include "io/tiff/predictor.h"

#include <algorithm>
#include <cstddef>

namespace qv {

void UndoHorizontalPredictor(std::span<std::uint8_t> Row, std::uint32_t Width,
                             std::uint32_t BitsPerSample, std::uint32_t SamplesPerPixel,
                             bool LittleEndian) {
  if (SamplesPerPixel < 1 || SamplesPerPixel > 4) return;
  if (BitsPerSample != 8 && BitsPerSample != 16) return;
  const std::size_t bytes_per_sample = BitsPerSample / 8;
  // The sample count is capped by Row's length, so a short row is never read past its end.
  const std::size_t samples =
      std::min<std::size_t>(std::size_t{Width} * SamplesPerPixel, Row.size() / bytes_per_sample);
  const std::size_t stride = SamplesPerPixel;
  std::uint8_t* p = Row.data();
  if (bytes_per_sample == 1) {
    // Addition wraps modulo 256; for example, 250 + 10 stores 4.
    for (std::size_t i = stride; i < samples; ++i) p[i] = static_cast<std::uint8_t>(p[i] + p[i - stride]);
    return;
  }
  const std::size_t lo = LittleEndian ? 0 : 1;  // offset of the low byte within a sample
  const std::size_t hi = 1 - lo;
  for (std::size_t i = stride; i < samples; ++i) {
    std::uint8_t* cur = p + 2 * i;
    const std::uint8_t* prev = p + 2 * (i - stride);
    // Each sample's two bytes are put together in the file's byte order; the casts below drop the
    // bits above 16, giving addition modulo 65536.
    const unsigned sum = ((cur[hi] << 8) | cur[lo]) + ((prev[hi] << 8) | prev[lo]);
    cur[lo] = static_cast<std::uint8_t>(sum);
    cur[hi] = static_cast<std::uint8_t>(sum >> 8);
  }
}

}  // namespace qv
