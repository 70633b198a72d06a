#pragma once
// Whole positioned transfers on a file descriptor: the loops around pread and pwrite that resume
// after a signal and after short transfers.
#include <cstddef>
#include <cstdint>
#include <span>

namespace qv::sys {

// Bytes read at `offset`: all of `dest`, or fewer at the end of the file or on an error.
size_t ReadFullyAt(int fd, std::span<uint8_t> dest, int64_t offset);
// Bytes written at `offset`: all of `src`, or fewer on an error.
size_t WriteFullyAt(int fd, std::span<const uint8_t> src, int64_t offset);

}  // namespace qv::sys
