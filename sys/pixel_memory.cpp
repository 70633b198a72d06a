#include "sys/pixel_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

// GCC says so with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif

namespace qv::sys {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// A kept block serves a request when it is large enough and not more than about twice too large,
// so that a big photo's block is not tied up by a thumbnail while the next big photo maps anew.
bool Fits(size_t capacity, size_t size) { return capacity >= size && capacity - size <= size + kHugePage; }

}  // namespace

PixelBlockPool::PixelBlockPool() : PixelBlockPool(Options{}) {}

PixelBlockPool::PixelBlockPool(Options options) : options_(options) {}

PixelBlockPool::~PixelBlockPool() {
  for (const Kept& k : kept_) Unmap(k.data, k.capacity);
  for (const auto& [data, capacity] : live_) Unmap(data, capacity);
}

PixelBlockPool& PixelBlockPool::Shared() {
#ifdef QV_ADDRESS_SANITIZER
  static PixelBlockPool pool(Options{.large_block = SIZE_MAX});
#else
  static PixelBlockPool pool;
#endif
  return pool;
}

namespace {
std::atomic<void (*)(size_t)> g_heapBlockHook{nullptr};
}

void PixelBlockPool::SetHeapBlockHook(void (*hook)(size_t size)) { g_heapBlockHook.store(hook); }

uint8_t* PixelBlockPool::Acquire(size_t size) {
  if (size == 0) size = 1;
  if (size < options_.large_block) {
    if (auto hook = g_heapBlockHook.load(std::memory_order_relaxed)) hook(size);
    return static_cast<uint8_t*>(std::calloc(size, 1));
  }

  std::vector<Kept> stale;
  uint8_t* reused = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (Fits(it->capacity, size) && (best == kept_.end() || it->capacity < best->capacity)) best = it;
    if (best != kept_.end()) {
      reused = best->data;
      live_[best->data] = best->capacity;
      kept_.erase(best);
    }
    // Every request ages the blocks it did not take; long-unwanted ones go back to the system.
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (++it->idle > options_.max_idle_requests) {
        stale.push_back(*it);
        it = kept_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Kept& k : stale) Unmap(k.data, k.capacity);
  if (reused) {
    std::memset(reused, 0, size);  // the previous photo must never show through
    return reused;
  }

  size_t capacity = 0;
  uint8_t* data = MapLarge(size, capacity);
  if (!data) return nullptr;  // fresh mappings read as zero
  std::lock_guard lock(mutex_);
  live_[data] = capacity;
  return data;
}

void PixelBlockPool::Release(uint8_t* block) {
  if (!block) return;
  Kept evicted{};
  {
    std::lock_guard lock(mutex_);
    auto it = live_.find(block);
    if (it == live_.end()) {
      std::free(block);  // a heap block
      return;
    }
    kept_.push_back(Kept{block, it->second, 0});
    live_.erase(it);
    if (kept_.size() <= options_.max_pooled_blocks) return;
    evicted = kept_.front();
    kept_.erase(kept_.begin());
  }
  Unmap(evicted.data, evicted.capacity);
}

size_t PixelBlockPool::PooledBlocks() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

size_t PixelBlockPool::PooledBytes() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const Kept& k : kept_) n += k.capacity;
  return n;
}

// Maps whole huge pages, aligned to a huge page, and asks for them to be backed by huge pages.
uint8_t* PixelBlockPool::MapLarge(size_t size, size_t& capacity) {
  if (size > SIZE_MAX - 2 * kHugePage) return nullptr;
  capacity = RoundUp(size, kHugePage);
  const size_t span = capacity + kHugePage;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto* base = static_cast<uint8_t*>(raw);
  const uintptr_t addr = reinterpret_cast<uintptr_t>(base);
  const size_t head = RoundUp(addr, kHugePage) - addr;
  uint8_t* data = base + head;
  if (head) ::munmap(base, head);
  const size_t tail = span - head - capacity;
  if (tail) ::munmap(data + capacity, tail);
#ifdef MADV_HUGEPAGE
  ::madvise(data, capacity, MADV_HUGEPAGE);  // only advice: without huge pages it still works
#endif
  return data;
}

void PixelBlockPool::Unmap(uint8_t* data, size_t capacity) { ::munmap(data, capacity); }

void KeepFreedHeapMemory() {
#if defined(__GLIBC__)
  // Blocks below 32 MiB (the most it allows) come from the heap, and the heap is not trimmed
  // below 512 MiB of free space; fixed values also stop the allocator's adaptive thresholds.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

}  // namespace qv::sys
