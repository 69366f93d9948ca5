#include "batch/flush_share.h"

namespace tarvelin {

bool SharedFlushes::Flush(const std::string& key, SaveCalls& calls) {
  return Shared(systems_, key, [&] { return calls.SyncFileSystem(); });
}

bool SharedFlushes::FlushFolder(const std::string& key, SaveCalls& calls) {
  return Shared(folders_, key, [&] {
    calls.SyncName();
    return true;
  });
}

int SharedFlushes::Waiting() {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

bool SharedFlushes::Shared(std::map<std::string, Flushes>& all, const std::string& key,
                           const std::function<bool()>& flush) {
  std::unique_lock lock(mutex_);
  Flushes& f = all[key];
  const std::uint64_t needed = f.begun + 1;  // the first flush that begins after this call
  while (f.failed == 0 && f.ended < needed) {
    if (f.running) {
      ++waiting_;
      ended_.wait(lock);
      --waiting_;
      continue;
    }
    f.running = true;
    const std::uint64_t mine = ++f.begun;
    lock.unlock();
    bool served = false;
    try {
      served = flush();
    } catch (...) {
      // Served no one; each file's own flush reports the failure.
    }
    lock.lock();
    f.running = false;
    f.ended = mine;
    if (!served && f.failed == 0) f.failed = mine;
    ended_.notify_all();
  }
  return f.failed == 0 || f.failed > needed;
}

}  // namespace tarvelin
