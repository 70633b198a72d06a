// The IPTC half of the metadata steps around a JPEG load and save.
#include "io/jpeg_metadata.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kApp1 = 0xE1, kApp13 = 0xED, kCom = 0xFE;

Bytes Codes(const TQvMarkerList& list) {
  Bytes codes;
  for (int32_t i = 0; i < list.Count(); ++i) codes.push_back(list.CodeAt(i));
  return codes;
}

TEST(JpegMetadataIptc, LoadParsesTheFirstApp13AndASaveKeepsItUnlessChanged) {
  TIOParamsVals p;
  p.IptcInfo.Append(2, 120, Bytes{'h', 'e', 'l', 'l', 'o'});
  const Bytes block = p.IptcInfo.BuildIptcBlock(true);
  p.IptcInfo.Clear();
  p.JpegMarkers.Append(kApp1, Bytes{'x'});
  p.JpegMarkers.Append(kApp13, block);
  p.JpegMarkers.Append(kCom, Bytes{'c'});

  JpegAfterLoad(p);
  ASSERT_EQ(p.IptcInfo.Count(), 1);
  EXPECT_EQ(p.IptcInfo.DataSetAt(0), 120);
  EXPECT_FALSE(p.IptcInfo.Modified);
  JpegBeforeSave(p, 16, 16);
  EXPECT_EQ(Codes(p.JpegMarkers), (Bytes{kApp1, kApp13, kCom}));
  EXPECT_EQ(Bytes(p.JpegMarkers.BytesAt(1).begin(), p.JpegMarkers.BytesAt(1).end()), block);

  // A changed list that is now empty takes the APP13 out.
  p.IptcInfo.Clear();
  JpegBeforeSave(p, 16, 16);
  EXPECT_EQ(Codes(p.JpegMarkers), (Bytes{kApp1, kCom}));
  // A changed list with records puts one back at the end.
  p.IptcInfo.Append(2, 5, Bytes{'t'});
  JpegBeforeSave(p, 16, 16);
  EXPECT_EQ(Codes(p.JpegMarkers), (Bytes{kApp1, kCom, kApp13}));
}

TEST(JpegMetadataIptc, ABlockTooLargeForOneMarkerIsLeftOut) {
  TIOParamsVals p;
  p.JpegMarkers.Append(kApp13, Bytes{'o', 'l', 'd'});
  p.IptcInfo.Append(2, 120, Bytes(70000, 'a'));
  ASSERT_TRUE(p.IptcInfo.Modified);
  EXPECT_NO_THROW(JpegBeforeSave(p, 16, 16));
  ASSERT_EQ(p.JpegMarkers.Count(), 1);
  EXPECT_EQ(p.JpegMarkers.LengthAt(0), 3) << "the marker the photo came with stays as it was";
}

}  // namespace
}  // namespace qv
