/*
 * Transfers a whole span at a fixed file offset with pread or pwrite, calling again after
 * interruption by a signal and after short transfers, and returns how many bytes were moved.
 */
#include "sys/fd_io.h"

#include <cerrno>
#include <unistd.h>

namespace qv::sys {

size_t ReadFullyAt(int fd, std::span<uint8_t> dest, int64_t offset) {
  size_t done = 0;
  while (done < dest.size()) {
    const ssize_t n =
        ::pread(fd, dest.data() + done, dest.size() - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    // Zero (end of file, or nothing written) or an error other than EINTR ends the loop with the
    // count so far.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

size_t WriteFullyAt(int fd, std::span<const uint8_t> src, int64_t offset) {
  size_t done = 0;
  while (done < src.size()) {
    const ssize_t n =
        ::pwrite(fd, src.data() + done, src.size() - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

}  // namespace qv::sys
