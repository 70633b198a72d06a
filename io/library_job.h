#pragma once
// Work inside an outside library that cannot be interrupted from within, run so that a request to
// stop is still answered at once. libwebp decodes all the rows its data allow in one call (a flat
// picture of 16383 × 16383 is a few dozen bytes and many seconds of work); libheif has no way to stop
// a decode. Such work runs on a thread of its own while the calling thread reports progress and
// watches the progress record's Aborting flag. When the flag turns, the caller returns at once and
// gives the work up: it goes on in the background until the library call it is in returns, and then
// ends. Everything the work touches must therefore be owned by the job (the thread holds it through
// the shared pointer), never by the caller: the caller's stream is reached only through a
// TGuardedStream, which the caller closes before it returns.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "image/progress.h"
#include "sys/stream.h"

// GCC says so with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define QV_DECODE_MEMORY_ON_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_DECODE_MEMORY_ON_HEAP 1
#endif
#endif

namespace qv {

class TLibraryJob {
 public:
  virtual ~TLibraryJob() = default;
  // The work; on the job's thread (on the caller's when no thread could be started).
  virtual void Run() = 0;
  // Set by Run as it goes (0..99); the caller reports it.
  std::atomic<int> percent{0};
  // Set when the caller gave the job up: Run stops at its next chance.
  std::atomic<bool> abandoned{false};
  // The library keeps objects of its own that the end of the process destroys (C++ statics): a job
  // given up is then waited for before they go, rather than left to run into them.
  virtual bool FinishBeforeExit() const { return false; }
};

// Jobs that must end before the process does. Made on the first such job, that is after the
// library's own objects, and so destroyed before them: the end of the process waits here, for a
// while, for those still running.
struct TJobsBeforeExit {
  std::atomic<int> running{0};
  ~TJobsBeforeExit() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (running.load() > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};
inline TJobsBeforeExit& JobsBeforeExit() {
  static TJobsBeforeExit jobs;
  return jobs;
}

// Jobs whose thread has not ended yet, given up ones included.
inline std::atomic<int>& LibraryJobsRunning() {
  static std::atomic<int> running{0};
  return running;
}

// Runs the job and waits for it, reporting its progress every 20 ms. True when it ran to its end;
// false when progress.Aborted() turned true first: the job is then abandoned, and the caller must
// not wait for it nor touch what it owns.
inline bool RunLibraryJob(const std::shared_ptr<TLibraryJob>& job, const TProgressRec& progress) {
  struct TDone {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<TDone>();
  const bool beforeExit = job->FinishBeforeExit();
  if (beforeExit) JobsBeforeExit().running.fetch_add(1);
  LibraryJobsRunning().fetch_add(1);
  std::thread thread;
  try {
    thread = std::thread([job = std::shared_ptr<TLibraryJob>(job), done, beforeExit]() mutable {
      job->Run();
      {
        std::lock_guard lock(done->mutex);
        done->done = true;
      }
      done->changed.notify_all();
      job.reset();  // a given-up job's memory goes with its thread
      LibraryJobsRunning().fetch_sub(1);
      if (beforeExit) JobsBeforeExit().running.fetch_sub(1);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here, as it would without a request to stop.
    job->Run();
    LibraryJobsRunning().fetch_sub(1);
    if (beforeExit) JobsBeforeExit().running.fetch_sub(1);
    return !progress.Aborted();
  }
  for (;;) {
    {
      std::unique_lock lock(done->mutex);
      if (done->changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return done->done; })) break;
    }
    // The progress handler is where a run's Stop reaches the Aborting flag.
    progress.Report(std::clamp(job->percent.load(std::memory_order_relaxed), 0, 99));
    if (progress.Aborted()) {
      job->abandoned = true;
      thread.detach();
      return false;
    }
  }
  thread.join();
  return !progress.Aborted();
}

// The caller's stream as a job reads it: every access holds the lock, and once the caller has
// closed it (before the caller returns, when the stream may go) every access fails.
class TGuardedStream {
 public:
  explicit TGuardedStream(sys::Stream& stream) : stream_(&stream), size_(stream.Size()) {}
  int64_t Size() const { return size_; }
  // Reads up to dest.size() bytes at `position`; the count read, −1 once closed.
  int64_t ReadAt(int64_t position, std::span<uint8_t> dest) {
    std::lock_guard lock(mutex_);
    if (!stream_) return -1;
    stream_->Seek(position);
    return stream_->Read(dest);
  }

  void Close() {
    std::lock_guard lock(mutex_);
    stream_ = nullptr;
  }

 private:
  std::mutex mutex_;
  sys::Stream* stream_;
  const int64_t size_;
};

// Closes a guarded stream when the caller's scope ends, however it ends.
class TGuardedStreamScope {
 public:
  explicit TGuardedStreamScope(std::shared_ptr<TGuardedStream> stream) : stream_(std::move(stream)) {}
  ~TGuardedStreamScope() { stream_->Close(); }
  TGuardedStreamScope(const TGuardedStreamScope&) = delete;
  TGuardedStreamScope& operator=(const TGuardedStreamScope&) = delete;

 private:
  std::shared_ptr<TGuardedStream> stream_;
};

// Pixel memory a library decodes into: its own mapping, so that pages already copied out can be
// given back while the rest is still being read. Under AddressSanitizer it is heap memory, as the
// image buffers are, so that the sanitizer watches it and a heap count sees it.
class TDecodeMemory {
 public:
  TDecodeMemory() = default;
  ~TDecodeMemory() { Free(); }
  TDecodeMemory(const TDecodeMemory&) = delete;
  TDecodeMemory& operator=(const TDecodeMemory&) = delete;

  // False when the memory is not there.
  bool Allocate(size_t size) {
    Free();
    size = size ? size : 1;
#ifdef QV_DECODE_MEMORY_ON_HEAP
    data_ = static_cast<uint8_t*>(std::calloc(size, 1));
    if (!data_) return false;
#else
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<uint8_t*>(p);
#endif
    size_ = size;
    released_ = 0;
    return true;
  }
  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  // The bytes before `end` are no longer needed: their whole pages go back to the system.
  void ReleaseBefore([[maybe_unused]] size_t end) {
#ifndef QV_DECODE_MEMORY_ON_HEAP
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    end = std::min(end, size_) / page * page;
    if (end <= released_) return;
    ::madvise(data_ + released_, end - released_, MADV_DONTNEED);
    released_ = end;
#endif
  }
  void Free() {
#ifdef QV_DECODE_MEMORY_ON_HEAP
    std::free(data_);
#else
    if (data_) ::munmap(data_, size_);
#endif
    data_ = nullptr;
    size_ = released_ = 0;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t released_ = 0;
};

}  // namespace qv
