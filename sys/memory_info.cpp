#include "sys/memory_info.h"

#include <fstream>
#include <string>
#include <unistd.h>

namespace qv::sys {

int64_t AvailablePhysicalMemory() {
  // MemAvailable counts reclaimable cache too, which is what "available" means to a user.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  int64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit) {
    if (key == "MemAvailable:") return kib * 1024;
  }
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<int64_t>(pages) * page_size;
}

}  // namespace qv::sys
