#pragma once
#include <cstdint>

namespace qv::sys {

// Physical memory available right now, in bytes; 0 when the system does not say.
int64_t AvailablePhysicalMemory();

}  // namespace qv::sys
