#include "sys/pixel_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace qv::sys {
namespace {

constexpr size_t kMiB = size_t(1) << 20;

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t v) { return v == 0; });
}

PixelBlockPool::Options Small() {
  PixelBlockPool::Options o;
  o.large_block = kMiB;
  o.max_pooled_blocks = 2;
  o.max_idle_requests = 3;
  return o;
}

// A reused block must come back zero-filled: a reader that stops early must not show the pixels of
// the photo converted before.
TEST(PixelBlockPool, ReusedBlockIsTheSameMemoryAndZeroed) {
  PixelBlockPool pool(Small());
  uint8_t* a = pool.Acquire(5 * kMiB + 3);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(AllZero(a, 5 * kMiB + 3));
  std::memset(a, 0xAB, 5 * kMiB + 3);
  pool.Release(a);
  EXPECT_EQ(pool.PooledBlocks(), 1u);

  uint8_t* b = pool.Acquire(5 * kMiB);
  EXPECT_EQ(b, a);
  EXPECT_TRUE(AllZero(b, 5 * kMiB));
  EXPECT_EQ(pool.PooledBlocks(), 0u);
  pool.Release(b);
}

TEST(PixelBlockPool, ChoosesTheSmallestFittingBlockAndLeavesMuchLargerOnes) {
  PixelBlockPool pool(Small());
  uint8_t* big = pool.Acquire(40 * kMiB);
  uint8_t* mid = pool.Acquire(10 * kMiB);
  pool.Release(big);
  pool.Release(mid);
  // 9 MiB fits the 10 MiB block; the 40 MiB block is far too large for it.
  uint8_t* c = pool.Acquire(9 * kMiB);
  EXPECT_EQ(c, mid);
  // 3 MiB fits neither: a fresh mapping, and the 40 MiB block stays kept.
  uint8_t* d = pool.Acquire(3 * kMiB);
  EXPECT_NE(d, big);
  EXPECT_EQ(pool.PooledBlocks(), 1u);
  pool.Release(c);
  pool.Release(d);
}

TEST(PixelBlockPool, KeepsAFewBlocksAndForgetsUnwantedOnes) {
  PixelBlockPool pool(Small());
  std::vector<uint8_t*> blocks;
  for (int i = 0; i < 3; ++i) blocks.push_back(pool.Acquire(2 * kMiB));
  for (uint8_t* b : blocks) pool.Release(b);
  EXPECT_EQ(pool.PooledBlocks(), 2u);  // the oldest went back to the system

  // Requests that want another size age the kept blocks until they are given back.
  for (int i = 0; i < 4; ++i) pool.Release(pool.Acquire(64 * kMiB));
  EXPECT_EQ(pool.PooledBlocks(), 1u);  // only the 64 MiB block, kept by the last release
  EXPECT_GE(pool.PooledBytes(), 64 * kMiB);
}

TEST(PixelBlockPool, SmallBlocksComeFromTheHeap) {
  PixelBlockPool pool(Small());
  uint8_t* a = pool.Acquire(100);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(AllZero(a, 100));
  pool.Release(a);
  EXPECT_EQ(pool.PooledBlocks(), 0u);
  uint8_t* z = pool.Acquire(0);  // still a valid, releasable block
  ASSERT_NE(z, nullptr);
  pool.Release(z);
  pool.Release(nullptr);
}

TEST(PixelBlockPool, ImpossibleSizeFailsWithoutThrowing) {
  PixelBlockPool pool(Small());
  EXPECT_EQ(pool.Acquire(SIZE_MAX - 100), nullptr);
  EXPECT_EQ(pool.Acquire(size_t(1) << 62), nullptr);
}

// Two workers convert photos at once and share the pool: blocks never go to both.
TEST(PixelBlockPool, WorkersNeverShareABlock) {
  PixelBlockPool pool(Small());
  auto work = [&](uint8_t tag) {
    for (int i = 0; i < 50; ++i) {
      uint8_t* b = pool.Acquire((2 + i % 3) * kMiB);
      ASSERT_NE(b, nullptr);
      ASSERT_TRUE(AllZero(b, 2 * kMiB));
      std::memset(b, tag, 2 * kMiB);
      std::this_thread::yield();
      ASSERT_TRUE(std::all_of(b, b + 2 * kMiB, [&](uint8_t v) { return v == tag; }));
      pool.Release(b);
    }
  };
  std::thread t1(work, uint8_t(1)), t2(work, uint8_t(2));
  t1.join();
  t2.join();
}

}  // namespace
}  // namespace qv::sys
