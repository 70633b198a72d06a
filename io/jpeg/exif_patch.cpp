/*
 * Rewrites chosen values inside an EXIF APP1 payload without moving any other byte. PatchExifBlock
 * works on a copy of the payload through Tiff, which reads and writes in the structure's byte
 * order at offsets counted from the end of the 6-byte header. It first walks the main directory
 * for the orientation and the EXIF sub-directory offset. It then optionally unlinks the second
 * directory and cuts its trailing thumbnail, and finally walks the EXIF sub-directory for pixel
 * sizes and component order. The copy replaces the payload only when the walk succeeds.
 */
#include "io/jpeg/exif_patch.h"

#include <cstring>

namespace qv {

namespace {

constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeUndefined = 7;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagComponents = 37121;
constexpr uint16_t kTagPixelX = 40962;
constexpr uint16_t kTagPixelY = 40963;
constexpr uint16_t kTagThumbOffset = 513;
constexpr uint16_t kTagThumbLength = 514;
// Offsets in the TIFF structure count from here, so position 0 of Tiff is payload byte 6.
constexpr size_t kHeader = 6;  // "Exif" 00 00

// The TIFF structure after the 6-byte header, read and written in its own byte order. Every access
// is checked against the structure's end; a failed one makes the walk fail.
class Tiff {
 public:
  explicit Tiff(std::vector<uint8_t>& payload) : bytes_(payload) {}

  bool Open() {
    // Eight bytes: the byte-order mark, the value 42, and the main directory's offset at position
    // 4.
    if (Size() < 8) return false;
    const uint8_t* p = bytes_.data() + kHeader;
    if (p[0] == 'I' && p[1] == 'I') big_ = false;
    else if (p[0] == 'M' && p[1] == 'M') big_ = true;
    else return false;
    uint16_t magic = 0;
    return Get16(2, magic) && magic == 42;
  }
  // PatchExifBlock checks for at least 6 bytes before a Tiff is used, so this subtraction does not
  // wrap.
  uint64_t Size() const { return bytes_.size() - kHeader; }

  bool Get16(uint64_t at, uint16_t& v) const {
    // Written as two tests so that a position near 2^64 cannot overflow a sum.
    if (at > Size() || Size() - at < 2) return false;
    const uint8_t* p = bytes_.data() + kHeader + at;
    v = big_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
    return true;
  }
  bool Get32(uint64_t at, uint32_t& v) const {
    if (at > Size() || Size() - at < 4) return false;
    const uint8_t* p = bytes_.data() + kHeader + at;
    v = big_ ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
             : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    return true;
  }
  // Unchecked: used only at places that an earlier successful Get or directory read has shown to
  // lie inside the structure.
  void Put16(uint64_t at, uint16_t v) {
    uint8_t* p = bytes_.data() + kHeader + at;
    p[big_ ? 0 : 1] = uint8_t(v >> 8);
    p[big_ ? 1 : 0] = uint8_t(v);
  }
  void Put32(uint64_t at, uint32_t v) {
    uint8_t* p = bytes_.data() + kHeader + at;
    for (int i = 0; i < 4; ++i) p[big_ ? i : 3 - i] = uint8_t(v >> (24 - 8 * i));
  }
  uint8_t* At(uint64_t at) { return bytes_.data() + kHeader + at; }

 private:
  std::vector<uint8_t>& bytes_;
  bool big_ = false;
};

struct Entry {
  // Relative to the start of the TIFF structure, not the payload.
  uint64_t at;  // of the 12-byte entry
  uint16_t tag, type;
  uint32_t count;
};

// The entries of the directory at `offset` and where its next-directory offset stands.
bool ReadDirectory(const Tiff& t, uint32_t offset, std::vector<Entry>& entries, uint64_t& nextAt) {
  uint16_t n = 0;
  // An offset below 8 would land inside the header.
  if (offset < 8 || !t.Get16(offset, n)) return false;
  const uint64_t first = uint64_t(offset) + 2;
  nextAt = first + uint64_t(n) * 12;
  uint32_t next = 0;
  // Reading the next offset first proves that all n entries, which end at nextAt, lie in the
  // structure, so the unchecked reads below and later writes into them stay inside.
  if (!t.Get32(nextAt, next)) return false;
  entries.clear();
  for (uint16_t i = 0; i < n; ++i) {
    Entry e{first + uint64_t(i) * 12, 0, 0, 0};
    t.Get16(e.at, e.tag);
    t.Get16(e.at + 2, e.type);
    t.Get32(e.at + 4, e.count);
    entries.push_back(e);
  }
  return true;
}

// A pixel size in a SHORT or LONG entry of one value, which stands in the entry itself.
void SetDimension(Tiff& t, const Entry& e, int32_t value) {
  if (value <= 0 || e.count != 1 || (e.type != kTypeShort && e.type != kTypeLong)) return;
  // One SHORT value fills the first two bytes of the 4-byte field, and the other two are zeroed.
  // Example: 70000 exceeds 0xFFFF, so the entry's type becomes LONG and the whole field holds
  // 70000.
  if (e.type == kTypeShort && value <= 0xFFFF) {
    t.Put16(e.at + 8, uint16_t(value));
    t.Put16(e.at + 10, 0);
    return;
  }
  t.Put16(e.at + 2, kTypeLong);
  t.Put32(e.at + 8, uint32_t(value));
}

}  // namespace

bool PatchExifBlock(std::vector<uint8_t>& payload, const TExifPatch& patch) {
  if (payload.size() < kHeader || std::memcmp(payload.data(), "Exif\0", 5) != 0) return false;
  // Changes go to a copy, so payload stays untouched whenever a step returns false.
  std::vector<uint8_t> work = payload;
  Tiff t(work);
  uint32_t ifd0 = 0;
  if (!t.Open() || !t.Get32(4, ifd0)) return false;
  std::vector<Entry> entries;
  uint64_t nextAt = 0;
  if (!ReadDirectory(t, ifd0, entries, nextAt)) return false;

  uint32_t exifIfd = 0;
  for (const Entry& e : entries) {
    if (e.tag == kTagOrientation && patch.orientation && e.type == kTypeShort && e.count == 1) {
      t.Put16(e.at + 8, *patch.orientation);
      t.Put16(e.at + 10, 0);
    }
    if (e.tag == kTagExifIfd && !t.Get32(e.at + 8, exifIfd)) return false;
  }

  if (patch.dropThumbnail) {
    uint32_t ifd1 = 0;
    t.Get32(nextAt, ifd1);
    if (ifd1 != 0) {
      // The thumbnail's bytes usually close the block: then they go, so that a copy is not carried
      // in every output; anywhere else they stay as unreferenced bytes.
      std::vector<Entry> thumb;
      uint64_t thumbNext = 0;
      uint32_t from = 0, length = 0;
      if (ReadDirectory(t, ifd1, thumb, thumbNext)) {
        for (const Entry& e : thumb) {
          if (e.tag == kTagThumbOffset && e.count == 1) t.Get32(e.at + 8, from);
          if (e.tag == kTagThumbLength && e.count == 1) t.Get32(e.at + 8, length);
        }
      }
      // Zeroing the main directory's next offset unlinks the thumbnail directory even when its
      // offsets could not be read.
      t.Put32(nextAt, 0);
      // Example: with Size 5000 and a thumbnail at 4000 of length 1000, the thumbnail ends the
      // block, so work shrinks to 6 + 4000 bytes. The from > nextAt + 4 test keeps the cut from
      // reaching the main directory's next offset. Size() follows the resize, so a sub-directory
      // in the cut part fails to read below and is skipped.
      if (from > 8 && length > 0 && uint64_t(from) + length == t.Size() && from > nextAt + 4)
        work.resize(kHeader + from);
    }
  }

  if (exifIfd != 0) {
    std::vector<Entry> sub;
    uint64_t subNext = 0;
    if (ReadDirectory(t, exifIfd, sub, subNext)) {
      for (const Entry& e : sub) {
        if (e.tag == kTagPixelX) SetDimension(t, e, patch.width);
        if (e.tag == kTagPixelY) SetDimension(t, e, patch.height);
        // Four bytes go straight into the entry's own field, which holds a 4-byte UNDEFINED value.
        if (e.tag == kTagComponents && patch.channels.size() == 4 && e.count == 4 && e.type == kTypeUndefined)
          std::memcpy(t.At(e.at + 8), patch.channels.data(), 4);
      }
    }
  }
  payload = std::move(work);
  return true;
}

}  // namespace qv
