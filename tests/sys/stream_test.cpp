#include "sys/stream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <vector>

#include "tests/support/test_support.h"

namespace qv::sys {
namespace {

std::vector<uint8_t> Content(size_t n) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(7);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Reads are served partly from a read-ahead block: any mix of small and large reads, seeks back
// and forth and reads across the block's edge and the file's end must give the file's bytes.
TEST(FileStream, ReadsGiveTheFilesBytesWhateverTheirSizeAndOrder) {
  test::TempDir dir;
  const size_t size = 700 * 1024 + 13;  // a few read-ahead blocks and a ragged end
  const auto content = Content(size);
  const auto path = dir / "data.bin";
  test::WriteFileBytes(path, content);
  auto s = FileStream::OpenRead(path);
  ASSERT_TRUE(s);

  std::mt19937 rng(11);
  for (int i = 0; i < 400; ++i) {
    const int64_t at = (i % 7 == 0) ? int64_t(size) - int64_t(rng() % 50) : int64_t(rng() % size);
    const size_t len = (i % 5 == 0) ? 300 * 1024 + rng() % 1000 : rng() % 5000;
    s->Seek(at);
    std::vector<uint8_t> got(len);
    const int64_t n = s->Read(got);
    const int64_t expect = std::min<int64_t>(int64_t(len), int64_t(size) - at);
    ASSERT_EQ(n, expect) << "at " << at << " len " << len;
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, content.begin() + at)) << "at " << at << " len " << len;
    ASSERT_EQ(s->Position(), at + n);
  }
  // Sequential small reads straight through, across every block edge.
  s->Seek(0);
  std::vector<uint8_t> all;
  for (;;) {
    uint8_t chunk[4093];
    const int64_t n = s->Read(chunk);
    all.insert(all.end(), chunk, chunk + n);
    if (n < int64_t(sizeof chunk)) break;
  }
  EXPECT_TRUE(all == content);
}

TEST(FileStream, ReadAfterWriteSeesTheNewBytes) {
  test::TempDir dir;
  const auto path = dir / "rw.bin";
  auto s = FileStream::Create(path);
  ASSERT_TRUE(s);
  const auto content = Content(1000);
  ASSERT_TRUE(s->Write(content));
  s->Seek(0);
  uint8_t first[10];
  ASSERT_EQ(s->Read(first), 10);  // reads ahead over the whole file
  s->Seek(500);
  const uint8_t patch[3] = {1, 2, 3};
  ASSERT_TRUE(s->Write(patch));
  s->Seek(499);
  uint8_t back[5];
  ASSERT_EQ(s->Read(back), 5);
  EXPECT_EQ(back[0], content[499]);
  EXPECT_EQ(back[1], 1);
  EXPECT_EQ(back[3], 3);
  EXPECT_EQ(back[4], content[503]);
}

}  // namespace
}  // namespace qv::sys
