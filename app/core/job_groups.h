#pragma once
// Splitting a batch into groups that can run side by side without one photo's output depending on
// another's timing: entries that write the same target, or whose target is another entry's source,
// fall into one group and keep their list order.
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

struct TBatchEntry {
  std::string source;
  std::string target;
};

// Groups of entry indexes; each group in list order, groups ordered by their first entry.
std::vector<std::vector<size_t>> GroupEntries(const std::vector<TBatchEntry>& entries);

}  // namespace qv
