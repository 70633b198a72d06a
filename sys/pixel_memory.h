#pragma once
// Memory for pixel blocks.
//
// A photo's pixels are tens of megabytes, written once right after they are allocated. Fresh
// memory costs a page fault per 4 KiB page on first touch, which for a 12-megapixel photo takes
// longer than decoding it. Large blocks are therefore mapped with transparent huge pages asked
// for (one fault per 2 MiB), and a freed large block is kept for the next request of the same or
// a somewhat smaller size: converting photo after photo then reuses the same warm memory. Blocks
// that no request wants for a while are given back to the system.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qv::sys {

class PixelBlockPool {
 public:
  struct Options {
    size_t large_block = size_t(1) << 20;  // smaller blocks come from the heap
    size_t max_pooled_blocks = 6;          // freed large blocks kept at most
    uint32_t max_idle_requests = 8;        // a kept block unused for this many requests is unmapped
  };

  PixelBlockPool();
  explicit PixelBlockPool(Options options);
  ~PixelBlockPool();
  PixelBlockPool(const PixelBlockPool&) = delete;
  PixelBlockPool& operator=(const PixelBlockPool&) = delete;

  // `size` zero-filled bytes (at least one), or nullptr when the memory is not there.
  uint8_t* Acquire(size_t size);
  // Gives back a block of Acquire (nullptr is ignored).
  void Release(uint8_t* block);

  size_t PooledBlocks() const;
  size_t PooledBytes() const;

  // Told of every block about to be taken from the heap (under AddressSanitizer all of them are),
  // so that a test counting the heap's blocks can tell pictures from other memory. Null: nobody.
  static void SetHeapBlockHook(void (*hook)(size_t size));

  // The pool every image buffer uses. Under AddressSanitizer it hands out heap blocks only, so
  // that every overrun of a pixel buffer is still caught.
  static PixelBlockPool& Shared();

 private:
  struct Kept {
    uint8_t* data;
    size_t capacity;  // the whole mapping, from data
    uint32_t idle;
  };

  static uint8_t* MapLarge(size_t size, size_t& capacity);
  static void Unmap(uint8_t* data, size_t capacity);

  Options options_;
  mutable std::mutex mutex_;
  std::vector<Kept> kept_;                     // oldest first
  std::unordered_map<uint8_t*, size_t> live_;  // large blocks handed out, with their capacity
};

}  // namespace qv::sys

namespace qv::sys {

// Lets the heap keep what it frees, so that the codec's own large work areas (a progressive
// encoder holds every coefficient of the photo) stay mapped from one photo to the next instead of
// being faulted in anew each time. Called once by each program at start.
void KeepFreedHeapMemory();

}  // namespace qv::sys
