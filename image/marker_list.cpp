#include "image/marker_list.h"

#include <stdexcept>

namespace qv {

const TQvMarkerList::Entry& TQvMarkerList::At(int32_t i) const {
  if (i < 0 || i >= Count()) throw std::out_of_range("marker list index out of range");
  return entries_[static_cast<size_t>(i)];
}

uint8_t TQvMarkerList::CodeAt(int32_t i) const { return At(i).code; }

const uint8_t* TQvMarkerList::DataAt(int32_t i) const {
  const Entry& e = At(i);
  return e.data.empty() ? nullptr : e.data.data();
}

uint16_t TQvMarkerList::LengthAt(int32_t i) const { return static_cast<uint16_t>(At(i).data.size()); }

std::span<const uint8_t> TQvMarkerList::BytesAt(int32_t i) const { return At(i).data; }

int32_t TQvMarkerList::FindCode(uint8_t code) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].code == code) return static_cast<int32_t>(i);
  return -1;
}

namespace {
std::span<const uint8_t> CheckedLength(std::span<const uint8_t> data) {
  // A longer block would need a length the 16-bit field cannot hold; cutting it short would
  // silently corrupt the marker, so the caller has to decide what to do with it.
  if (data.size() > TQvMarkerList::kMaxLength) throw std::length_error("marker data longer than 65535 bytes");
  return data;
}
}  // namespace

int32_t TQvMarkerList::Append(uint8_t code, std::span<const uint8_t> data) {
  data = CheckedLength(data);
  entries_.push_back(Entry{code, std::vector<uint8_t>(data.begin(), data.end())});
  return Count() - 1;
}

int32_t TQvMarkerList::Append(uint8_t code, const uint8_t* data, uint16_t length) {
  return Append(code, std::span<const uint8_t>(data, data ? length : 0));
}

void TQvMarkerList::Replace(int32_t i, uint8_t code, std::span<const uint8_t> data) {
  At(i);
  data = CheckedLength(data);
  Entry& e = entries_[static_cast<size_t>(i)];
  // Copy first: the new bytes may be this entry's own.
  std::vector<uint8_t> copy(data.begin(), data.end());
  e.code = code;
  e.data = std::move(copy);
}

void TQvMarkerList::Replace(int32_t i, uint8_t code, const uint8_t* data, uint16_t length) {
  Replace(i, code, std::span<const uint8_t>(data, data ? length : 0));
}

void TQvMarkerList::Remove(int32_t i) {
  At(i);
  entries_.erase(entries_.begin() + i);
}

void TQvMarkerList::CopyFrom(const TQvMarkerList* other) {
  if (other == nullptr || other == this) return;
  entries_ = other->entries_;
}

}  // namespace qv
