#include "image/iptc_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "Photoshop 3.0\0" "8BIM" 04 04 00 00 and the size field.
Bytes PhotoshopHeader(uint32_t size) {
  return Cat({Text("Photoshop 3.0"), B({0}), Text("8BIM"), B({4, 4, 0, 0}),
              B({int(size >> 24), int(size >> 16 & 255), int(size >> 8 & 255), int(size & 255)})});
}

struct Rec {
  int record, dataset;
  Bytes data;
  friend bool operator==(const Rec&, const Rec&) = default;
};

std::vector<Rec> Records(const TQvIptcInfoList& l) {
  std::vector<Rec> out;
  for (int32_t i = 0; i < l.Count(); ++i) {
    auto d = l.DataAt(i);
    EXPECT_EQ(l.LengthAt(i), static_cast<int32_t>(d.size()));
    out.push_back({l.RecordAt(i), l.DataSetAt(i), Bytes(d.begin(), d.end())});
  }
  return out;
}

void PrintTo(const Rec& r, std::ostream* os) { *os << "(" << r.record << "," << r.dataset << ", " << r.data.size() << " bytes)"; }

TEST(IptcInfo, PhotoshopPayloadParsesAndBuildsBack) {
  const Bytes hello = Text("Hello");
  const Bytes app13 = Cat({PhotoshopHeader(10), B({0x1C, 0x02, 0x78, 0x00, 0x05}), hello});
  TQvIptcInfoList list;
  list.ParseIptcBlock(app13);
  EXPECT_EQ(Records(list), (std::vector<Rec>{{2, 120, hello}}));
  EXPECT_FALSE(list.Modified);

  // With the header: 26 + 10 bytes, already even, size field 10 — the input again.
  EXPECT_EQ(list.BuildIptcBlock(true), app13);
  // Without: record version dataset, the record, one padding byte.
  EXPECT_EQ(list.BuildIptcBlock(false),
            Cat({B({0x1C, 2, 0, 0, 2, 0, 2}), B({0x1C, 0x02, 0x78, 0x00, 0x05}), hello, B({0})}));
}

TEST(IptcInfo, BuildLeavesOutVersionAndEmptyRecordsAndPadsToEvenLength) {
  TQvIptcInfoList list;
  list.Append(2, 0, B({0, 4}));     // a record version of its own: the builder writes its own
  list.Append(2, 25, {});           // empty: not written
  list.Append(0x102, 0x1FF, B({7}));  // only the low bytes of the numbers are written
  list.Append(2, 5, B({8, 9}));
  const Bytes datasets = B({0x1C, 0x02, 0xFF, 0, 1, 7, 0x1C, 0x02, 0x05, 0, 2, 8, 9});  // 6 + 7 = 13

  const Bytes with = list.BuildIptcBlock(true);
  EXPECT_EQ(with, Cat({PhotoshopHeader(13), datasets, B({0})}));  // 39 → 40, the pad not counted

  const Bytes without = list.BuildIptcBlock(false);
  EXPECT_EQ(without, Cat({B({0x1C, 2, 0, 0, 2, 0, 2}), datasets}));  // 7 + 13 = 20, even

  TQvIptcInfoList empty;
  EXPECT_TRUE(empty.BuildIptcBlock(true).empty());
  EXPECT_TRUE(empty.BuildIptcBlock(false).empty());

  // Only skipped records: a header and nothing else.
  TQvIptcInfoList onlyVersion;
  onlyVersion.Append(2, 0, B({0, 2}));
  EXPECT_EQ(onlyVersion.BuildIptcBlock(true), PhotoshopHeader(0));
  EXPECT_EQ(onlyVersion.BuildIptcBlock(false), B({0x1C, 2, 0, 0, 2, 0, 2, 0}));
}

TEST(IptcInfo, LengthsAroundTheExtendedFormRoundTrip) {
  struct Case {
    size_t size;
    Bytes lengthField;
  } cases[] = {
      {32767, B({0x7F, 0xFF})},
      {32768, B({0x80, 0x04, 0x00, 0x00, 0x80, 0x00})},
      {40000, B({0x80, 0x04, 0x00, 0x00, 0x9C, 0x40})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes data(c.size);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    TQvIptcInfoList list;
    list.Append(2, 116, data);
    list.Append(2, 5, Text("x"));

    for (bool header : {true, false}) {
      SCOPED_TRACE(header);
      const Bytes block = list.BuildIptcBlock(header);
      const size_t at = header ? 26 : 7;
      ASSERT_GT(block.size(), at + 3 + c.lengthField.size());
      EXPECT_EQ(Bytes(block.begin() + at, block.begin() + at + 3), B({0x1C, 2, 116}));
      EXPECT_EQ(Bytes(block.begin() + at + 3, block.begin() + at + 3 + c.lengthField.size()), c.lengthField);
      if (header) {
        const uint32_t total = (uint32_t(block[22]) << 24) | (block[23] << 16) | (block[24] << 8) | block[25];
        EXPECT_EQ(total, c.size + 3 + c.lengthField.size() + 6);
      }
      EXPECT_EQ(block.size() % 2, 0u);

      TQvIptcInfoList back;
      back.ParseIptcBlock(block);
      // Without the header the builder's own record version comes first.
      std::vector<Rec> expected;
      if (!header) expected.push_back({2, 0, B({0, 2})});
      expected.push_back({2, 116, data});
      expected.push_back({2, 5, Text("x")});
      EXPECT_EQ(Records(back), expected);
    }
  }
}

TEST(IptcInfo, ParseStopsAtTheFirstBadRecordAndKeepsTheOnesBefore) {
  const Bytes ok = B({0x1C, 2, 5, 0, 2, 'A', 'B'});
  const Rec okRec{2, 5, Text("AB")};
  struct Case {
    const char* what;
    Bytes block;
    std::vector<Rec> expected;
  } cases[] = {
      {"no tag byte at all", B({0, 1, 2, 3, 4, 5, 6, 7}), {}},
      {"empty block", {}, {}},
      {"bytes before the first tag are skipped", Cat({B({9, 9, 0x1B}), ok}), {okRec}},
      {"data reaching one byte past the end", Cat({ok, B({0x1C, 2, 6, 0, 3, 'x', 'y'})}), {okRec}},
      {"fewer than six bytes from the tag", Cat({ok, B({0x1C, 2, 6, 0, 0})}), {okRec}},
      {"an empty dataset inside the block is kept", Cat({B({0x1C, 2, 6, 0, 0}), ok}), {{2, 6, {}}, okRec}},
      {"padding after the last record", Cat({ok, B({0}), ok}), {okRec}},
      {"the next Photoshop resource ends the IPTC data", Cat({ok, Text("8BIM"), B({4, 4, 0, 0, 0, 0, 0, 0})}), {okRec}},
      // The extended form needs nine header bytes; with eight the length would be read past the end.
      {"extended header cut after eight bytes", Cat({ok, B({0x1C, 2, 7, 0x80, 4, 0, 0, 0})}), {okRec}},
      {"extended header cut after six bytes", Cat({ok, B({0x1C, 2, 7, 0x80, 4, 0})}), {okRec}},
      // A length with the top bit set is a huge unsigned number, not a small negative one.
      {"extended length 0xFFFFFFFF", Cat({ok, B({0x1C, 2, 7, 0x80, 4, 0xFF, 0xFF, 0xFF, 0xFF, 'z'})}), {okRec}},
      {"extended length 0x80000001", Cat({ok, B({0x1C, 2, 7, 0x80, 4, 0x80, 0, 0, 1, 'z', 'z'})}), {okRec}},
      // Start + length wraps a 32-bit sum.
      {"extended length wrapping 32 bits", Cat({ok, B({0x1C, 2, 7, 0x80, 4, 0xFF, 0xFF, 0xFF, 0xF8, 1, 2, 3})}), {okRec}},
      {"extended length exactly to the end", Cat({ok, B({0x1C, 2, 7, 0x80, 4, 0, 0, 0, 2, 'z', 'z'})}),
       {okRec, {2, 7, Text("zz")}}},
      {"extended form ignores the byte count in the low bits", B({0x1C, 1, 90, 0x80, 2, 0, 0, 0, 1, 'q'}), {{1, 90, Text("q")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQvIptcInfoList list;
    list.Append(9, 9, B({1}));  // replaced by the parse whatever it finds
    // An exactly sized copy, so that a read past the end is caught by the address checker.
    auto exact = std::make_unique<uint8_t[]>(c.block.size() + 1);
    if (!c.block.empty()) std::memcpy(exact.get(), c.block.data(), c.block.size());
    list.ParseIptcBlock(std::span<const uint8_t>(exact.get(), c.block.size()));
    EXPECT_EQ(Records(list), c.expected);
    EXPECT_FALSE(list.Modified);
  }
}

TEST(IptcInfo, ModifiedFollowsChangesButNotParsing) {
  TQvIptcInfoList list;
  EXPECT_FALSE(list.Modified);
  list.Append(2, 5, Text("a"));
  EXPECT_TRUE(list.Modified);
  list.ParseIptcBlock(B({0x1C, 2, 5, 0, 1, 'b'}));
  EXPECT_FALSE(list.Modified);
  list.Clear();
  EXPECT_TRUE(list.Modified);
  EXPECT_EQ(list.Count(), 0);

  // A block without any dataset (an APP13 holding other Photoshop resources) leaves the flag
  // false too, so that a save writes that marker back unchanged.
  list.ParseIptcBlock(Cat({PhotoshopHeader(4), B({0, 0, 0, 0})}));
  EXPECT_FALSE(list.Modified);

  TQvIptcInfoList other;
  other.Append(2, 80, Text("me"));
  other.Append(2, 5, Text("t"));
  list.CopyFrom(&other);
  EXPECT_TRUE(list.Modified);
  EXPECT_EQ(Records(list), Records(other));

  list.ParseIptcBlock({});
  list.CopyFrom(nullptr);
  EXPECT_FALSE(list.Modified);
  EXPECT_EQ(list.Count(), 0);

  list.Append(2, 5, Text("keep"));
  list.CopyFrom(&list);
  EXPECT_EQ(Records(list), (std::vector<Rec>{{2, 5, Text("keep")}}));
  EXPECT_TRUE(list.Modified);
}

TEST(IptcInfo, IndexOutsideTheListThrows) {
  TQvIptcInfoList list;
  list.Append(2, 5, Text("a"));
  EXPECT_THROW(list.RecordAt(1), std::out_of_range);
  EXPECT_THROW(list.DataAt(-1), std::out_of_range);
}

}  // namespace
}  // namespace qv
