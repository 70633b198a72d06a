// The IFD chain and the rules that turn an entry into a value. Every read is bounded by the
// stream: a count that promises more than the file holds is cut to what is there.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "io/tiff/tiff_internal.h"

namespace qv {

// Unknown types give 0, and the callers that divide by this size clamp it to 1 first.
uint32_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case kTiffByte: case kTiffAscii: case kTiffSByte: case kTiffUndefined: return 1;
    case kTiffShort: case kTiffSShort: return 2;
    case kTiffLong: case kTiffSLong: return 4;
    case kTiffRational: return 8;
    default: return 0;
  }
}

namespace {

// Text returns an empty string for entries whose count is this value or more.
constexpr uint32_t kTextLimit = 1048576;

}  // namespace

uint16_t TTIFFDirectory::U16(const uint8_t* p) const {
  // The bytes are combined in the header's byte order; for example, 01 02 gives 0x0201 when
  // little-endian and 0x0102 when big-endian.
  return little_endian_ ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t TTIFFDirectory::U32(const uint8_t* p) const {
  return little_endian_ ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
                        : (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

std::vector<uint8_t> TTIFFDirectory::ReadAt(uint32_t offset, uint64_t size) const {
  const int64_t pos = base_ + int64_t(offset);
  const int64_t total = stream_.Size();
  if (pos >= total || size == 0) return {};
  // The read is cut to the bytes left after pos, so a count far beyond the file allocates only
  // what the stream holds. A short Read then shrinks the result further.
  const uint64_t n = std::min<uint64_t>(size, uint64_t(total - pos));
  std::vector<uint8_t> out(static_cast<size_t>(n));
  stream_.Seek(pos);
  out.resize(static_cast<size_t>(std::max<int64_t>(0, stream_.Read(out))));
  return out;
}

// The entry's values: from the value field when they fit in it, otherwise from its offset.
std::vector<uint8_t> TTIFFDirectory::EntryBytes(const TTIFFEntry& e, uint64_t size) const {
  // Up to four bytes come from the entry's own field, without touching the stream.
  if (size <= 4) return std::vector<uint8_t>(e.Value, e.Value + size);
  return ReadAt(U32(e.Value), size);
}

void TTIFFDirectory::ReadEntries(int64_t offset, uint32_t count) {
  Entries.clear();
  const int64_t pos = base_ + offset;
  const int64_t avail = stream_.Size() - pos;
  if (avail <= 0) return;
  // Only whole 12-byte entries that fit before the end are read; for example, a count of 10 with
  // 50 bytes left reads 4 entries.
  const uint32_t whole = static_cast<uint32_t>(std::min<int64_t>(count, avail / 12));
  if (whole == 0) return;
  std::vector<uint8_t> raw(size_t(whole) * 12);
  stream_.Seek(pos);
  const int64_t got = stream_.Read(raw);
  // A short read also drops its trailing partial entry.
  const uint32_t n = static_cast<uint32_t>(std::max<int64_t>(0, got) / 12);
  Entries.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* p = raw.data() + size_t(i) * 12;
    TTIFFEntry& e = Entries[i];
    e.Tag = U16(p);
    e.Type = U16(p + 2);
    e.Count = U32(p + 4);
    std::memcpy(e.Value, p + 8, 4);
  }
}

// A linear scan, so with duplicate tags the first entry wins.
const TTIFFEntry* TTIFFDirectory::Find(uint16_t tag) const {
  for (const TTIFFEntry& e : Entries)
    if (e.Tag == tag) return &e;
  return nullptr;
}

uint32_t TTIFFDirectory::Integer(uint16_t tag, uint32_t absent) const {
  const TTIFFEntry* e = Find(tag);
  if (!e) return absent;
  switch (e->Type) {
    // Only the value field is decoded, as a first element, and Count is not consulted.
    case kTiffShort: case kTiffSShort: return U16(e->Value);
    case kTiffByte: case kTiffSByte: case kTiffAscii: case kTiffUndefined: return e->Value[0];
    default: return U32(e->Value);
  }
}

uint32_t TTIFFDirectory::Element(uint16_t tag, uint32_t i) const {
  const TTIFFEntry* e = Find(tag);
  if (!e) return 0;
  if (e->Type == kTiffShort) {
    if (e->Count == 1) return U16(e->Value);
    // Two SHORTs fit in the field, with element 1 at byte 2; any other index gives 0.
    if (e->Count == 2) return i == 0 ? U16(e->Value) : i == 1 ? U16(e->Value + 2) : 0;
    // Three or more SHORTs lie at the offset held in the field; 0 is returned when the stream ends
    // first.
    const std::vector<uint8_t> b = ReadAt(U32(e->Value) + 2 * i, 2);
    return b.size() == 2 ? U16(b.data()) : 0;
  }
  if (e->Type == kTiffLong) {
    if (e->Count == 1) return U32(e->Value);
    const std::vector<uint8_t> b = ReadAt(U32(e->Value) + 4 * i, 4);
    return b.size() == 4 ? U32(b.data()) : 0;
  }
  return 0;
}

std::vector<uint32_t> TTIFFDirectory::Array(uint16_t tag) const {
  const TTIFFEntry* e = Find(tag);
  if (!e) return {};
  // A single value goes through the integer rule, so any type yields it.
  if (e->Count == 1) return {Integer(tag, 0)};
  const uint32_t unit = TiffTypeSize(e->Type);
  // Unknown types count as one byte per value, so the read size is never zero; for types other
  // than SHORT and LONG, each element read stays 0.
  const uint64_t wanted = uint64_t(e->Count) * std::max<uint32_t>(unit, 1);
  // One read for the whole block; only the elements the stream holds are kept.
  const std::vector<uint8_t> raw = EntryBytes(*e, wanted);
  // For example, a SHORT entry with count 5 whose data is cut to 7 bytes keeps 3 elements.
  const uint32_t n = static_cast<uint32_t>(raw.size() / std::max<uint32_t>(unit, 1));
  std::vector<uint32_t> out(n, 0);
  if (e->Type == kTiffShort)
    for (uint32_t i = 0; i < n; ++i) out[i] = U16(raw.data() + 2 * size_t(i));
  else if (e->Type == kTiffLong)
    for (uint32_t i = 0; i < n; ++i) out[i] = U32(raw.data() + 4 * size_t(i));
  return out;
}

std::vector<uint32_t> TTIFFDirectory::EntryValues(const TTIFFEntry& e, uint32_t limit) const {
  if (e.Type != kTiffShort && e.Type != kTiffLong) return {};
  const uint32_t unit = TiffTypeSize(e.Type);
  // A single value is repeated limit times; for example, limit 3 with the value 8 gives {8, 8, 8}.
  if (e.Count == 1) return std::vector<uint32_t>(limit, unit == 2 ? U16(e.Value) : U32(e.Value));
  // When fewer values are stored than limit, the result is shorter.
  const uint32_t wanted = std::min(e.Count, limit);
  const std::vector<uint8_t> raw = EntryBytes(e, uint64_t(wanted) * unit);
  std::vector<uint32_t> out(raw.size() / unit);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = unit == 2 ? U16(raw.data() + 2 * i) : U32(raw.data() + 4 * i);
  return out;
}

double TTIFFDirectory::Rational(uint16_t tag, uint32_t i, double absent) const {
  const TTIFFEntry* e = Find(tag);
  if (!e) return absent;
  // An index past Count gives 0, not absent.
  if (i >= e->Count) return 0;
  // Every rational is read at the field's offset, since 8 bytes never fit in the field.
  const std::vector<uint8_t> b = ReadAt(U32(e->Value) + 8 * i, 8);
  if (b.size() < 8) return 0;
  const int32_t num = static_cast<int32_t>(U32(b.data()));
  int32_t den = static_cast<int32_t>(U32(b.data() + 4));
  // A zero denominator is treated as 1, so 5/0 reads as 5.0.
  if (den == 0) den = 1;
  return double(num) / double(den);
}

std::string TTIFFDirectory::Text(uint16_t tag) const {
  const TTIFFEntry* e = Find(tag);
  if (!e || e->Count >= kTextLimit) return {};
  // Count bytes are read, so a stored terminating zero stays in the string.
  const std::vector<uint8_t> b = EntryBytes(*e, e->Count);
  return std::string(b.begin(), b.end());
}

std::string TTIFFDirectory::InlineText(uint16_t tag) const {
  const TTIFFEntry* e = Find(tag);
  if (!e || e->Count < 1 || e->Count > 4) return {};
  return std::string(reinterpret_cast<const char*>(e->Value), e->Count);
}

std::vector<uint8_t> TTIFFDirectory::Bytes(uint16_t tag, uint32_t unit) const {
  const TTIFFEntry* e = Find(tag);
  if (!e || unit == 0) return {};
  // A unit of 0 gives an empty result instead of a zero-size read.
  return EntryBytes(*e, uint64_t(e->Count) * unit);
}

bool WalkIfdChain(sys::Stream& stream, int64_t base, bool littleEndian, uint32_t firstOffset, int32_t wanted,
                  TTIFFDirectory* dir, int32_t& count) {
  const int64_t size = stream.Size();
  TTIFFDirectory reader(stream, base, littleEndian);
  bool found = false;
  uint32_t offset = firstOffset;
  int32_t index = 0;
  // Any offset met before closes a cycle, however long.
  std::unordered_set<uint32_t> visited;
  uint8_t word[4];
  for (;;) {
    visited.insert(offset);
    stream.Seek(base + int64_t(offset));
    // A directory whose entry count cannot be read ends the walk without being counted.
    if (!stream.ReadExact(std::span<uint8_t>(word, 2))) break;
    const uint16_t n = reader.U16(word);
    // The entries start two bytes past the offset, after the count field.
    if (index == wanted && dir) {
      dir->ReadEntries(int64_t(offset) + 2, n);
      found = true;
    }
    // The next-IFD link follows the n 12-byte entries; for example, an IFD at offset 8 with 10
    // entries has its link at base + 8 + 2 + 120.
    const int64_t next_pos = base + int64_t(offset) + 2 + 12 * int64_t(n);
    // An IFD whose link lies at or past the end is not counted, although its entries may already
    // have been taken.
    if (next_pos >= size) break;
    stream.Seek(next_pos);
    if (!stream.ReadExact(std::span<uint8_t>(word, 4))) break;
    uint32_t next = reader.U32(word);
    // A link to itself, to an offset of 2^31 or more, past the end of the stream, or to a visited
    // IFD ends the chain as a zero link would.
    if (next == offset || static_cast<int32_t>(next) < 0 || int64_t(next) >= size || visited.count(next)) next = 0;
    ++index;
    // count is set only here, so it counts the IFDs whose link word was read.
    count = index;
    if (next == 0) break;
    offset = next;
  }
  return found;
}

}  // namespace qv
