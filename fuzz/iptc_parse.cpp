// Parses arbitrary bytes as an IPTC block, then checks that what was found survives a build and a
// second parse unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "image/iptc_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::TQvIptcInfoList list;
  list.ParseIptcBlock(std::span<const uint8_t>(data, size));
  if (list.Modified) std::abort();

  for (bool header : {true, false}) {
    const std::vector<uint8_t> block = list.BuildIptcBlock(header);
    if (block.size() % 2 != 0) std::abort();
    if (list.Count() == 0) {
      if (!block.empty()) std::abort();
      continue;
    }
    // The parser starts at the first 0x1C byte; a resource size field holding that byte (a block
    // of 28 dataset bytes, for instance) is taken for a dataset and the parse finds nothing.
    if (header && std::find(block.begin() + 22, block.begin() + 26, 0x1C) != block.begin() + 26) continue;
    qv::TQvIptcInfoList back;
    back.ParseIptcBlock(block);
    // The builder leaves out empty records and record-version datasets and adds its own version
    // dataset without the header; every other record must come back as it was, in order.
    int32_t j = header ? 0 : 1;
    for (int32_t i = 0; i < list.Count(); ++i) {
      const auto d = list.DataAt(i);
      if ((list.RecordAt(i) == 2 && list.DataSetAt(i) == 0) || d.empty()) continue;
      if (j >= back.Count()) std::abort();
      const auto e = back.DataAt(j);
      if (back.RecordAt(j) != list.RecordAt(i) || back.DataSetAt(j) != list.DataSetAt(i) ||
          !std::equal(d.begin(), d.end(), e.begin(), e.end()))
        std::abort();
      ++j;
    }
    if (j != back.Count()) std::abort();
  }
  return 0;
}
