/*
 * Stores IPTC datasets as (record, dataset, bytes) triples and converts them to and from an IPTC
 * byte block. Append, Clear and CopyFrom set Modified, while ParseIptcBlock rebuilds the list and
 * clears the flag, so the flag tells whether the list differs from the block last parsed.
 * BuildIptcBlock writes each dataset as 0x1C, record, dataset, a 2-byte or extended 4-byte length,
 * then the data. When asked for the Photoshop header, it patches the resource size in after the
 * loop.
 */
#include "image/iptc_info.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qv {

namespace {
constexpr uint8_t kTag = 0x1C;
// Datasets of this size or more take the extended form: 0x80 0x04 and a 4-byte length.
constexpr size_t kExtendedFrom = 32768;
// The header is 14 bytes of "Photoshop 3.0" with its zero, then "8BIM" (4), resource id (2), empty
// padded name (2) and size (4): 14 + 4 + 2 + 2 = 22 is the size offset, and 26 is the header
// length.
constexpr size_t kPhotoshopHeaderSize = 26;
constexpr size_t kSizeFieldOffset = 22;

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
}  // namespace

const TQvIptcInfoList::Record& TQvIptcInfoList::At(int32_t i) const {
  if (i < 0 || i >= Count()) throw std::out_of_range("IPTC list index out of range");
  return records_[static_cast<size_t>(i)];
}

int32_t TQvIptcInfoList::RecordAt(int32_t i) const { return At(i).record; }
int32_t TQvIptcInfoList::DataSetAt(int32_t i) const { return At(i).dataset; }
std::span<const uint8_t> TQvIptcInfoList::DataAt(int32_t i) const { return At(i).data; }
int32_t TQvIptcInfoList::LengthAt(int32_t i) const { return static_cast<int32_t>(At(i).data.size()); }

int32_t TQvIptcInfoList::Append(int32_t record, int32_t dataset, std::span<const uint8_t> data) {
  records_.push_back(Record{record, dataset, std::vector<uint8_t>(data.begin(), data.end())});
  Modified = true;
  return Count() - 1;
}

void TQvIptcInfoList::Clear() {
  records_.clear();
  Modified = true;
}

void TQvIptcInfoList::CopyFrom(const TQvIptcInfoList* other) {
  if (other == nullptr) return;
  // Copying from itself keeps the records but still marks the list as changed.
  if (other != this) records_ = other->records_;
  Modified = true;
}

std::vector<uint8_t> TQvIptcInfoList::BuildIptcBlock(bool photoshopHeader) const {
  std::vector<uint8_t> out;
  // An empty list gives an empty block, with no header and no version dataset.
  if (records_.empty()) return out;

  if (photoshopHeader) {
    static constexpr char kSignature[] = "Photoshop 3.0";  // written with its terminating zero
    out.insert(out.end(), kSignature, kSignature + sizeof kSignature);
    // The last four zeros are the size placeholder that is overwritten once the datasets are
    // written.
    out.insert(out.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0x00, 0x00, 0, 0, 0, 0});
  } else {
    // Record version dataset: record 2, dataset 0, length 2, value 2.
    out.insert(out.end(), {kTag, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02});
  }

  uint64_t total = 0;
  for (const Record& r : records_) {
    // Such records are skipped, so a list holding only them gives a bare header with size 0.
    if ((r.record == 2 && r.dataset == 0) || r.data.empty()) continue;
    out.push_back(kTag);
    out.push_back(uint8_t(r.record));
    out.push_back(uint8_t(r.dataset));
    const size_t n = r.data.size();
    if (n < kExtendedFrom) {
      out.push_back(uint8_t(n >> 8));
      out.push_back(uint8_t(n));
      // Each short-form dataset adds its 5 header bytes to the total, so 3 data bytes add 8.
      total += n + 5;
    } else {
      out.push_back(0x80);
      out.push_back(0x04);
      PutBig32(out, static_cast<uint32_t>(n));
      total += n + 9;
    }
    out.insert(out.end(), r.data.begin(), r.data.end());
  }

  // The pad byte comes after the total is computed, so the Photoshop size field leaves it out.
  if (out.size() % 2 != 0) out.push_back(0);

  if (photoshopHeader) {
    const uint32_t size = static_cast<uint32_t>(total);
    const uint8_t field[4] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
    std::memcpy(out.data() + kSizeFieldOffset, field, 4);
  }
  static_assert(kSizeFieldOffset + 4 == kPhotoshopHeaderSize);
  return out;
}

void TQvIptcInfoList::ParseIptcBlock(std::span<const uint8_t> data) {
  records_.clear();
  // Whatever happens below, the list now mirrors the block, so it counts as unchanged.
  Modified = false;

  const uint64_t length = data.size();
  const auto first = std::find(data.begin(), data.end(), kTag);
  if (first == data.end()) return;
  uint64_t i = static_cast<uint64_t>(first - data.begin());

  while (i < length) {
    // Any byte other than 0x1C where a dataset should start ends the parse, keeping the records
    // read so far.
    if (data[i] != kTag) return;
    // At least six bytes must remain, so a dataset whose 5-byte header ends exactly at the block
    // end is not kept, even with length 0.
    if (i + 5 >= length) return;
    const int32_t record = data[i + 1];
    const int32_t dataset = data[i + 2];
    uint64_t size;
    uint64_t start;
    // With the high bit set, the low bits of the length field are not read; four length bytes are
    // assumed, at i+5..i+8.
    if (data[i + 3] & 0x80) {
      if (i + 9 > length) return;
      size = (uint32_t(data[i + 5]) << 24) | (uint32_t(data[i + 6]) << 16) | (uint32_t(data[i + 7]) << 8) |
             uint32_t(data[i + 8]);
      start = i + 9;
    } else {
      size = (uint32_t(data[i + 3]) << 8) | uint32_t(data[i + 4]);
      start = i + 5;
    }
    // The 64-bit sum cannot wrap, so an oversized declared length simply ends the parse.
    if (start + size > length) return;
    records_.push_back(Record{record, dataset,
                              std::vector<uint8_t>(data.begin() + static_cast<ptrdiff_t>(start),
                                                   data.begin() + static_cast<ptrdiff_t>(start + size))});
    i = start + size;
  }
}

}  // namespace qv
