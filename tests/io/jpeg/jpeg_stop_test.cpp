// Stopping a JPEG save or load where the library works without handing out rows: the scans of a
// progressive encode, coded at the end, and the whole-file read before a progressive decode's
// first row. A caller's progress handler that sets the abort flag must reach those too.
#include <gtest/gtest.h>

#include <algorithm>

#include "image/io_params.h"
#include "io/jpeg/jpeg_codec.h"
#include "tests/io/jpeg/jpeg_fixtures.h"

namespace qv::test {
namespace {

struct Coded {
  bool aborting = false;
  std::vector<uint8_t> bytes;
  std::vector<int> percents;
};

// `stopAt`: the handler sets the abort flag at the first report of at least this percentage
// (never when above 100).
Coded Encode(TQvBitmap& bmp, bool progressive, int stopAt = 101) {
  TIOParamsVals params;
  params.JpegProgressive = progressive;
  params.JpegQuality = 80;
  sys::MemoryStream stream;
  Coded r;
  TProgressRec progress;
  progress.Aborting = &r.aborting;
  progress.OnProgress = [&](void*, int percent) {
    r.percents.push_back(percent);
    if (percent >= stopAt) r.aborting = true;
  };
  EncodeJpegStream(stream, bmp, params, progress);
  r.bytes = stream.Data();
  return r;
}

bool EndsWithEoi(const std::vector<uint8_t>& b) {
  return b.size() >= 2 && b[b.size() - 2] == 0xFF && b.back() == 0xD9;
}

TEST(JpegStop, TheScansOfAProgressiveEncodeReportAndCanBeStopped) {
  TQvBitmap bmp;
  ToBitmap(TestPicture(256, 192), bmp);

  // Not stopped: the rows take the first half, the scans the rest, 100 once the stream is whole.
  const Coded whole = Encode(bmp, true);
  ASSERT_FALSE(whole.aborting);
  EXPECT_TRUE(EndsWithEoi(whole.bytes));
  EXPECT_TRUE(std::is_sorted(whole.percents.begin(), whole.percents.end()));
  EXPECT_EQ(whole.percents.back(), 100);
  EXPECT_EQ(std::count(whole.percents.begin(), whole.percents.end(), 100), 1);
  EXPECT_TRUE(std::any_of(whole.percents.begin(), whole.percents.end(), [](int p) { return p > 50 && p < 100; }));

  // Stopped once every row is in, while the scans are coded: the stream stays short.
  const Coded stopped = Encode(bmp, true, 60);
  EXPECT_TRUE(stopped.aborting);
  EXPECT_FALSE(EndsWithEoi(stopped.bytes));
  EXPECT_LT(stopped.bytes.size(), whole.bytes.size());
  // Nothing more was coded after the stop, which came after the rows' half.
  EXPECT_GE(stopped.percents.back(), 60);
  EXPECT_EQ(std::count_if(stopped.percents.begin(), stopped.percents.end(), [](int p) { return p >= 60; }), 1);

  // A sequential encode codes as it goes: its rows still report 0 to 100 and it ends there.
  const Coded sequential = Encode(bmp, false);
  ASSERT_FALSE(sequential.aborting);
  EXPECT_EQ(sequential.percents.size(), 192u);
  EXPECT_EQ(sequential.percents.back(), 100);
}

TEST(JpegStop, AProgressiveDecodeCanBeStoppedBeforeItsFirstRow) {
  TQvBitmap bmp;
  ToBitmap(TestPicture(256, 192), bmp);
  const Coded encoded = Encode(bmp, true);
  ASSERT_FALSE(encoded.aborting);

  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "whole");
    sys::MemoryStream stream(encoded.bytes);
    TQvBitmap back;
    TIOParamsVals params;
    bool aborting = false;
    std::vector<int> percents;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.OnProgress = [&](void*, int percent) {
      percents.push_back(percent);
      if (stop && percents.size() == 3) aborting = true;
    };
    DecodeJpegStream(stream, nullptr, back, params, progress, false, false);
    ASSERT_FALSE(percents.empty());
    if (stop) {
      // Stopped while the scans were read: no row came out.
      EXPECT_TRUE(aborting);
      EXPECT_EQ(percents.size(), 3u);
      EXPECT_EQ(percents.back(), 0);
    } else {
      EXPECT_FALSE(aborting);
      EXPECT_EQ(percents.front(), 0);  // the scans report before the rows do
      EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
      EXPECT_EQ(percents.back(), 100);
      EXPECT_EQ(FromBitmap(back).data.size(), size_t(256) * 192 * 3);
    }
  }
}

// A header read needs the size only: it must not read the scans of a progressive stream (seconds
// for a large photo, in the batch's memory estimate and size ordering). A stream cut short shows it:
// the whole load notices the missing data, the header read does not.
TEST(JpegStop, AHeaderReadLeavesTheScansOfAProgressiveStreamUnread) {
  TQvBitmap bmp;
  ToBitmap(TestPicture(256, 192), bmp);
  Coded encoded = Encode(bmp, true);
  ASSERT_FALSE(encoded.aborting);
  encoded.bytes.resize(encoded.bytes.size() * 6 / 10);
  for (bool headerOnly : {true, false}) {
    SCOPED_TRACE(headerOnly ? "header" : "whole");
    sys::MemoryStream stream(encoded.bytes);
    TQvBitmap back;
    TIOParamsVals params;
    bool aborting = false;
    std::string damage;
    TProgressRec progress;
    progress.Aborting = &aborting;
    progress.Damage = &damage;
    DecodeJpegStream(stream, nullptr, back, params, progress, headerOnly, false);
    EXPECT_FALSE(aborting);
    EXPECT_EQ(params.Width, 256);
    EXPECT_EQ(params.Height, 192);
    EXPECT_TRUE(params.JpegProgressive);
    EXPECT_EQ(damage.empty(), headerOnly) << damage;
    EXPECT_EQ(params.JpegWarningCount == 0, headerOnly);
    EXPECT_EQ(back.HasPixels(), !headerOnly);
  }
}

}  // namespace
}  // namespace qv::test
