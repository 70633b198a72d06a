#include "image/marker_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes At(const TQvMarkerList& l, int32_t i) {
  auto s = l.BytesAt(i);
  EXPECT_EQ(l.LengthAt(i), s.size());
  return Bytes(s.begin(), s.end());
}

TEST(MarkerList, EditsKeepCodesAndBlocksTogether) {
  TQvMarkerList list;
  const Bytes exif{'E', 'x', 'i', 'f', 0, 0}, iptc{'P', 's'}, com{'h', 'i'};
  EXPECT_EQ(list.Append(0xE1, exif), 0);
  EXPECT_EQ(list.Append(0xED, iptc.data(), static_cast<uint16_t>(iptc.size())), 1);
  EXPECT_EQ(list.Append(0xFE, com), 2);
  EXPECT_EQ(list.Append(0xED, {}), 3);
  EXPECT_EQ(list.DataAt(3), nullptr);
  EXPECT_EQ(list.LengthAt(3), 0);

  EXPECT_EQ(list.FindCode(0xED), 1);  // the first of two
  EXPECT_EQ(list.FindCode(0xE0), -1);

  list.Remove(1);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.CodeAt(1), 0xFE);
  EXPECT_EQ(At(list, 1), com);
  EXPECT_EQ(list.FindCode(0xED), 2);

  // Replacing an entry by its own bytes (a caller that edits in place) must not read freed memory.
  list.Replace(0, 0xE2, list.BytesAt(0).subspan(0, 4));
  EXPECT_EQ(list.CodeAt(0), 0xE2);
  EXPECT_EQ(At(list, 0), (Bytes{'E', 'x', 'i', 'f'}));

  TQvMarkerList copy;
  copy.Append(0xE5, com);
  copy.CopyFrom(&list);
  ASSERT_EQ(copy.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy.CodeAt(i), list.CodeAt(i));
    EXPECT_EQ(At(copy, i), At(list, i));
  }
  EXPECT_NE(copy.DataAt(0), list.DataAt(0));  // own blocks, not shared
  copy.CopyFrom(nullptr);
  EXPECT_EQ(copy.Count(), 3);
  copy.CopyFrom(&copy);
  EXPECT_EQ(copy.Count(), 3);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(copy.Count(), 3);
}

TEST(MarkerList, LengthIsLimitedTo16Bits) {
  TQvMarkerList list;
  Bytes largest(65535, 0xAB);
  list.Append(0xE1, largest);
  EXPECT_EQ(list.LengthAt(0), 65535);
  // One byte more cannot be described by the 16-bit length: refused, never cut short.
  Bytes tooLong(65536, 0xCD);
  EXPECT_THROW(list.Append(0xE1, tooLong), std::length_error);
  EXPECT_THROW(list.Replace(0, 0xE1, tooLong), std::length_error);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.LengthAt(0), 65535);
  EXPECT_THROW(list.Remove(1), std::out_of_range);
  EXPECT_THROW(list.CodeAt(-1), std::out_of_range);
}

}  // namespace
}  // namespace qv
