/*
 * Decodes one PackBits row from a byte span, keeping every read inside the span and zeroing
 * whatever the data does not reach. The caller keeps Position between calls, so successive rows of
 * one strip continue from where the last row stopped.
 */
#include "io/tiff/packbits.h"

#include <algorithm>
#include <cstring>

namespace qv {

void DecodePackBitsRow(std::span<const std::uint8_t> Source, std::size_t& Position,
                       std::span<std::uint8_t> Row) {
  const std::size_t size = Source.size();
  const std::size_t row_bytes = Row.size();
  if (row_bytes == 0) return;
  // A Position already past the data makes the loop skip, so the whole row is zeroed.
  std::size_t pos = std::min(Position, size);
  std::size_t produced = 0;
  while (produced < row_bytes && pos < size) {
    const auto n = static_cast<std::int8_t>(Source[pos++]);
    if (n >= 0) {
      // n + 1 literal bytes; those beyond the data read as 0.
      const std::size_t count = static_cast<std::size_t>(n) + 1;
      const std::size_t available = std::min(count, size - pos);
      const std::size_t room = std::min(count, row_bytes - produced);
      const std::size_t copied = std::min(available, room);
      std::memcpy(Row.data() + produced, Source.data() + pos, copied);
      std::memset(Row.data() + produced + copied, 0, room - copied);
      produced += room;
      // The whole literal run is skipped even when the row took only part of it.
      pos = std::min(pos + count, size);
    } else if (n != -128) {
      if (pos >= size) break;  // the byte to repeat lies past the data
      // A header of -3 gives 1 - (-3) = 4 copies of the next byte.
      const std::size_t count = 1 - static_cast<std::ptrdiff_t>(n);
      const std::size_t written = std::min(count, row_bytes - produced);
      std::memset(Row.data() + produced, Source[pos], written);
      produced += written;
      ++pos;
    }
    // -128 is a no-op header.
  }
  if (produced < row_bytes) std::memset(Row.data() + produced, 0, row_bytes - produced);
  Position = pos;
}

}  // namespace qv
