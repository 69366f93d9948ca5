#include "linux/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "linux/processors.h"

namespace tarvelin {

// Faulting in hundreds of megabytes of fresh text costs more than converting it (the kernel
// zeroes every page, and on a virtual machine the host backs it too). Threads of their own
// fault the advised stretches in ahead of the writer, so that the writer finds them ready.
// Only what is advised is faulted in: a writer advises a few megabytes ahead of itself, so
// the text's footprint stays that of what it holds. The pages are not asked to go huge: on a
// virtual machine that hands free memory back to its host, huge pages come from the blocks
// that went back, and come slower than small ones. (Measured: bench/README.md, "Measured
// constants".)
class Prefaulter::Worker {
 public:
  ~Worker() { Stop(); }

  // [p, p+bytes): faulted in after what was advised before when it follows that, in place
  // of it otherwise. A null p stops the faulting.
  void Advise(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return Stop();
#if defined(MADV_POPULATE_WRITE)
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::unique_lock lock(mutex_);
    if (unsupported_) return;
    if (at != end_) next_ = at;  // not what follows the stretch before: start afresh
    end_ = at + bytes;
    try {
      while (threads_.size() < Threads()) threads_.emplace_back([this] { Run(); });
    } catch (...) {
      // Fewer threads, or none: the writer faults the rest in itself.
    }
    lock.unlock();
    wake_.notify_all();
#else
    (void)bytes;
#endif
  }

 private:
  // What a thread faults in at a time.
  static constexpr std::uintptr_t kStep = 2 * 1024 * 1024;

  // A quarter of the processors, up to three: the open step keeps three busy itself.
  static std::size_t Threads() noexcept {
    static const std::size_t n = std::clamp<std::size_t>(ProcessorsAvailable() / 4, 1, 3);
    return n;
  }

  // The system's page size: a range to fault in starts at a page's start.
  static std::uintptr_t PageSize() noexcept {
    static const std::uintptr_t size = [] {
      const long n = ::sysconf(_SC_PAGESIZE);
      return n > 0 ? static_cast<std::uintptr_t>(n) : std::uintptr_t{4096};
    }();
    return size;
  }

  void Stop() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    stop_ = false;
    next_ = end_ = 0;
  }

#if defined(MADV_POPULATE_WRITE)
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || next_ < end_; });
      if (stop_ || unsupported_) return;
      // A step at a time, so that a stop or a new range waits for that at most.
      const std::uintptr_t from = next_;
      const std::uintptr_t to = std::min(end_, (from & ~(kStep - 1)) + kStep);
      next_ = to;
      lock.unlock();
      const std::uintptr_t page = from & ~(PageSize() - 1);
      const bool ok =
          ::madvise(reinterpret_cast<void*>(page), to - page, MADV_POPULATE_WRITE) == 0 ||
          errno != EINVAL;
      lock.lock();
      if (!ok) {
        unsupported_ = true;  // a kernel without it: leave the faults to the writer
        return;
      }
    }
  }
#endif

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;
  std::uintptr_t next_ = 0, end_ = 0;  // what is still to fault in
  bool stop_ = false;
  bool unsupported_ = false;
};

Prefaulter::Prefaulter() = default;
Prefaulter::~Prefaulter() = default;

void Prefaulter::AdviseLargeText(void* p, std::size_t bytes) noexcept {
  if (!worker_) {
    if (p == nullptr) return;
    worker_.reset(new (std::nothrow) Worker);
    if (!worker_) return;
  }
  worker_->Advise(p, bytes);
}

}  // namespace tarvelin
