/*
 * Finds the primary image of a HEIF 'meta' box payload and, when it is a grid, reads the grid's
 * descriptor and the sizes of its tiles. TFields reads big-endian numbers with a failure flag that
 * stays set once a read runs short, and Boxes splits a byte range into boxes. ReadHeifPrimary
 * hands each child box of 'meta' to its Read function, which fills one map of TMeta: item types,
 * 'dimg' references, first-extent locations, 'ispe' sizes, or the 'idat' bytes. Only after all
 * boxes are read does it follow an 'iden' primary to its source and call ReadGrid, because
 * ReadGrid needs the locations, references and sizes together.
 */
#include "io/heif/heif_boxes.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <vector>

namespace qv {

namespace {

// Big-endian fields of a byte range; a read past its end leaves `ok` false and gives 0.
class TFields {
 public:
  explicit TFields(std::span<const uint8_t> data) : data_(data) {}
  bool ok = true;
  uint64_t Number(size_t bytes) {
    // pos_ never passes the end, so the subtraction cannot wrap; jumping to the end makes every
    // later read fail too. Number(0) reads nothing and gives 0, which ReadIloc relies on for
    // fields of size 0.
    if (bytes > 8 || data_.size() - pos_ < bytes) {
      ok = false;
      pos_ = data_.size();
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = (v << 8) | data_[pos_ + i];
    pos_ += bytes;
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Number(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
  std::span<const uint8_t> Rest() const { return data_.subspan(pos_); }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

struct TBox {
  std::string_view type;
  std::span<const uint8_t> payload;
};

// The boxes that follow one another in `data`; stops at the first that does not fit.
std::vector<TBox> Boxes(std::span<const uint8_t> data) {
  std::vector<TBox> out;
  size_t pos = 0;
  // A size of 1 means a 64-bit size follows and the header is 16 bytes; a size of 0 means the box
  // runs to the end of data. For example, 20 bytes with a first size of 12 give a 4-byte payload
  // and leave 8 bytes for the next header.
  while (data.size() - pos >= 8) {
    TFields f(data.subspan(pos));
    uint64_t size = f.U32();
    // The type views the caller's bytes, so every TBox is valid only while that range lives.
    const std::string_view type(reinterpret_cast<const char*>(data.data() + pos + 4), 4);
    f.U32();
    size_t header = 8;
    if (size == 1) {
      size = f.Number(8);
      header = 16;
    } else if (size == 0) {
      size = data.size() - pos;
    }
    if (!f.ok || size < header || size > data.size() - pos) break;
    out.push_back({type, data.subspan(pos + header, static_cast<size_t>(size - header))});
    pos += static_cast<size_t>(size);
  }
  return out;
}

struct TLocation {
  uint8_t method = 0;  // 0 in the file, 1 in 'idat'
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct TMeta {
  uint32_t primary = 0;
  std::map<uint32_t, std::array<char, 4>> types;
  std::map<uint32_t, std::vector<uint32_t>> derived;  // 'dimg' references: item → its inputs
  std::map<uint32_t, TLocation> locations;            // first extent of each item
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> sizes;  // 'ispe' of each item
  std::span<const uint8_t> idat;
};

bool ReadPitm(TFields f, TMeta& m) {
  const uint8_t version = f.U8();
  f.Number(3);
  m.primary = version == 0 ? f.U16() : f.U32();
  return f.ok;
}

void ReadIinf(TFields f, TMeta& m) {
  const uint8_t version = f.U8();
  f.Number(3);
  // Skips the entry count; the 'infe' entries are taken as boxes until one does not fit, not by
  // that count.
  f.Number(version == 0 ? 2 : 4);
  if (!f.ok) return;
  for (const TBox& infe : Boxes(f.Rest())) {
    if (infe.type != "infe") continue;
    TFields e(infe.payload);
    const uint8_t v = e.U8();
    e.Number(3);
    if (v < 2) continue;  // the old entries name no item type
    // After the id come a 16-bit protection index and the four-character item type; a later entry
    // with the same id replaces the earlier one.
    const uint32_t id = v == 2 ? e.U16() : e.U32();
    e.U16();
    std::array<char, 4> type{};
    for (char& c : type) c = static_cast<char>(e.U8());
    if (e.ok) m.types[id] = type;
  }
}

void ReadIref(TFields f, TMeta& m) {
  const uint8_t version = f.U8();
  f.Number(3);
  if (!f.ok) return;
  const size_t idBytes = version == 0 ? 2 : 4;
  for (const TBox& ref : Boxes(f.Rest())) {
    if (ref.type != "dimg") continue;
    TFields r(ref.payload);
    const uint32_t from = static_cast<uint32_t>(r.Number(idBytes));
    const uint16_t count = r.U16();
    std::vector<uint32_t> to;
    for (uint16_t i = 0; i < count && r.ok; ++i) to.push_back(static_cast<uint32_t>(r.Number(idBytes)));
    // Only a complete list is kept; a second 'dimg' from the same item replaces the first.
    if (r.ok) m.derived[from] = std::move(to);
  }
}

void ReadIprp(std::span<const uint8_t> payload, TMeta& m) {
  // Properties are collected before any 'ipma' is read, so the two boxes may come in either order;
  // a later 'ipco' replaces an earlier one.
  std::vector<TBox> properties;
  for (const TBox& box : Boxes(payload))
    if (box.type == "ipco") properties = Boxes(box.payload);
  for (const TBox& box : Boxes(payload)) {
    if (box.type != "ipma") continue;
    TFields f(box.payload);
    const uint8_t version = f.U8();
    const uint32_t flags = static_cast<uint32_t>(f.Number(3));
    const uint32_t entries = f.U32();
    for (uint32_t i = 0; i < entries && f.ok; ++i) {
      const uint32_t id = version < 1 ? f.U16() : f.U32();
      const uint8_t count = f.U8();
      for (uint8_t a = 0; a < count && f.ok; ++a) {
        // The top bit of each entry is the essential flag, masked off; index 0 names no property.
        // For example, the byte 0x83 gives index 3, which is properties[2].
        const uint32_t index = (flags & 1) ? (f.U16() & 0x7FFF) : (f.U8() & 0x7F);
        if (!f.ok || index == 0 || index > properties.size()) continue;
        const TBox& property = properties[index - 1];
        if (property.type != "ispe") continue;
        TFields p(property.payload);
        p.U32();  // version and flags
        const uint32_t w = p.U32(), h = p.U32();
        if (p.ok) m.sizes[id] = {w, h};
      }
    }
  }
}

void ReadIloc(TFields f, TMeta& m) {
  const uint8_t version = f.U8();
  f.Number(3);
  const uint8_t sizes1 = f.U8(), sizes2 = f.U8();
  // Each nibble is a field width in bytes; a width of 0 makes Number give 0 without reading.
  const size_t offsetSize = sizes1 >> 4, lengthSize = sizes1 & 15, baseSize = sizes2 >> 4;
  const size_t indexSize = (version == 1 || version == 2) ? (sizes2 & 15) : 0;
  const uint32_t items = version < 2 ? f.U16() : f.U32();
  for (uint32_t i = 0; i < items && f.ok; ++i) {
    TLocation location;
    const uint32_t id = version < 2 ? f.U16() : f.U32();
    // The construction method is the low four bits of a 16-bit field, present only in versions 1
    // and 2; in version 0 it stays 0, in the file.
    if (version == 1 || version == 2) location.method = f.U16() & 15;
    f.U16();  // data reference
    const uint64_t base = f.Number(baseSize);
    const uint16_t extents = f.U16();
    for (uint16_t e = 0; e < extents && f.ok; ++e) {
      f.Number(indexSize);
      const uint64_t offset = f.Number(offsetSize), length = f.Number(lengthSize);
      // Later extents are still read so that the next item starts at the right place. For example,
      // base 1000 and offset 24 put the first extent at 1024.
      if (e == 0) {
        location.offset = base + offset;
        location.length = length;
      }
    }
    // An item with no extent, or whose entry ran short, gets no location, and ReadGrid then gives
    // nothing for it.
    if (f.ok && extents > 0) m.locations[id] = location;
  }
}

// The item types libheif decodes as images.
bool IsImageType(std::string_view type) {
  return type == "hvc1" || type == "av01" || type == "grid" || type == "iden" || type == "iovl";
}

std::optional<THeifGrid> ReadGrid(TMeta& m, uint32_t id, const THeifFileRead& read) {
  // The grid's descriptor: version, flags, rows − 1, columns − 1, then the output size in 16 or 32
  // bits.
  const auto at = m.locations.find(id);
  // At least 8 bytes are needed for the header bytes and two 16-bit sides; 12 bytes hold 32-bit
  // sides.
  if (at == m.locations.end() || at->second.length < 8) return std::nullopt;
  std::array<uint8_t, 12> descriptor{};
  const size_t want = static_cast<size_t>(std::min<uint64_t>(at->second.length, descriptor.size()));
  const std::span<uint8_t> dest = std::span(descriptor).first(want);
  if (at->second.method == 1) {
    // Offset is checked against the size before the subtraction, so neither comparison can wrap.
    if (at->second.offset > m.idat.size() || m.idat.size() - at->second.offset < want) return std::nullopt;
    std::copy_n(m.idat.begin() + static_cast<ptrdiff_t>(at->second.offset), want, dest.begin());
  } else if (at->second.method != 0 || !read(at->second.offset, dest)) {
    return std::nullopt;
  }
  TFields d(dest);
  d.U8();
  const uint8_t flags = d.U8();
  THeifGrid grid;
  // The file stores one less than the count, so 0 means one row and 255 means 256.
  grid.rows = d.U8() + 1u;
  grid.columns = d.U8() + 1u;
  const size_t side = (flags & 1) ? 4 : 2;
  grid.width = static_cast<uint32_t>(d.Number(side));
  grid.height = static_cast<uint32_t>(d.Number(side));
  if (!d.ok) return std::nullopt;

  // operator[] gives an empty list for a grid without 'dimg' references, so tiles is 0 and Covered
  // fails, since rows × columns is at least 1.
  const auto& tiles = m.derived[id];
  grid.tiles = static_cast<uint32_t>(tiles.size());
  bool first = true;
  for (uint32_t tile : tiles) {
    const auto size = m.sizes.find(tile);
    const uint32_t w = size == m.sizes.end() ? 0 : size->second.first;
    const uint32_t h = size == m.sizes.end() ? 0 : size->second.second;
    // For example, tiles of 512 × 512 and 256 × 512 give a tileWidth of 256; a tile without 'ispe'
    // gives 0, which makes Covered false.
    grid.tileWidth = first ? w : std::min(grid.tileWidth, w);
    grid.tileHeight = first ? h : std::min(grid.tileHeight, h);
    first = false;
  }
  return grid;
}

}  // namespace

THeifPrimary ReadHeifPrimary(std::span<const uint8_t> meta, const THeifFileRead& read) {
  THeifPrimary primary;
  // Without the version and flags bytes, the result has no grid and identityOfNoImage is false.
  if (meta.size() < 4) return primary;
  TMeta m;
  for (const TBox& box : Boxes(meta.subspan(4))) {  // behind the full box's version and flags
    if (box.type == "pitm") ReadPitm(TFields(box.payload), m);
    else if (box.type == "iinf") ReadIinf(TFields(box.payload), m);
    else if (box.type == "iref") ReadIref(TFields(box.payload), m);
    else if (box.type == "iprp") ReadIprp(box.payload, m);
    else if (box.type == "iloc") ReadIloc(TFields(box.payload), m);
    else if (box.type == "idat") m.idat = box.payload;
  }
  auto typeOf = [&](uint32_t id) {
    const auto it = m.types.find(id);
    // An unknown id gives an empty view, which equals no type name.
    return it == m.types.end() ? std::string_view() : std::string_view(it->second.data(), 4);
  };
  uint32_t id = m.primary;
  if (typeOf(id) == "iden") {
    // One reference, well formed, to a picture: anything else is what libheif cannot be trusted to
    // refuse by itself.
    const auto source = m.derived.find(id);
    if (source == m.derived.end() || source->second.size() != 1 || !IsImageType(typeOf(source->second.front()))) {
      primary.identityOfNoImage = true;
      return primary;
    }
    id = source->second.front();
  }
  // Only one 'iden' level is followed; when the source is another 'iden', its type is not "grid",
  // so no grid is read.
  if (typeOf(id) == "grid") primary.grid = ReadGrid(m, id, read);
  return primary;
}

}  // namespace qv
