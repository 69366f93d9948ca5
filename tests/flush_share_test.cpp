// The batch's shared flushes: a call is served only by a flush that began after it, one
// flush serves every call that came while the one before it ran, and after a failure no
// flush serves any more.

#include "batch/flush_share.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/error.h"
#include "quiet_save_calls.h"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;

// A file system whose flushes wait until they are let go, and say how each went.
struct Disk {
  std::mutex mutex;
  std::condition_variable changed;
  int begun = 0;       // flushes begun
  int let_go = 0;      // flushes allowed to end
  bool served = true;  // what a flush returns
  bool throws = false;

  bool Run() {
    std::unique_lock lock(mutex);
    const int mine = ++begun;
    changed.notify_all();
    changed.wait(lock, [&] { return let_go >= mine; });
    if (throws) throw PlatformError(kErrDiskFull, "scripted", 5);
    return served;
  }
  void WaitBegun(int n) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return begun >= n; })) << "flush " << n;
  }
  void LetGo(int n) {
    const std::lock_guard lock(mutex);
    let_go = n;
    changed.notify_all();
  }
  int Begun() {
    const std::lock_guard lock(mutex);
    return begun;
  }
};

class DiskCalls final : public QuietSaveCalls {
 public:
  explicit DiskCalls(Disk& disk) : disk_(disk) {}
  void SyncName() override {
    if (!disk_.Run()) throw PlatformError(kErrDiskFull, "scripted", 5);
  }
  bool SyncFileSystem() override { return disk_.Run(); }

 private:
  Disk& disk_;
};

enum class Kind { kFileSystem, kFolder };

// Until `n` calls wait for a flush.
void WaitForWaiting(SharedFlushes& flushes, int n) {
  for (auto until = std::chrono::steady_clock::now() + 10s; flushes.Waiting() < n;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << n << " calls waiting";
    std::this_thread::sleep_for(1ms);
  }
}

bool Ask(SharedFlushes& flushes, Kind kind, Disk& disk) {
  DiskCalls calls(disk);
  return kind == Kind::kFileSystem ? flushes.Flush("disk", calls)
                                   : flushes.FlushFolder("folder", calls);
}

class SharedFlushesTest : public ::testing::TestWithParam<Kind> {};

TEST_P(SharedFlushesTest, ACallIsServedOnlyByAFlushThatBeganAfterIt) {
  SharedFlushes flushes;
  Disk disk;
  auto first = std::async(std::launch::async, [&] { return Ask(flushes, GetParam(), disk); });
  disk.WaitBegun(1);
  // These come while the first flush runs: it cannot serve them, the next one serves both.
  auto second = std::async(std::launch::async, [&] { return Ask(flushes, GetParam(), disk); });
  auto third = std::async(std::launch::async, [&] { return Ask(flushes, GetParam(), disk); });
  WaitForWaiting(flushes, 2);
  disk.LetGo(1);
  EXPECT_TRUE(first.get());
  disk.WaitBegun(2);
  WaitForWaiting(flushes, 1);  // one runs the second flush, the other waits for it
  EXPECT_EQ(second.wait_for(0ms), std::future_status::timeout) << "served by the first flush";
  EXPECT_EQ(third.wait_for(0ms), std::future_status::timeout) << "served by the first flush";
  disk.LetGo(2);
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(third.get());
  EXPECT_EQ(disk.Begun(), 2) << "one flush for both";
  // Nothing runs: the next call runs a flush of its own.
  disk.LetGo(3);
  EXPECT_TRUE(Ask(flushes, GetParam(), disk));
  EXPECT_EQ(disk.Begun(), 3);
}

TEST_P(SharedFlushesTest, AfterAFailedFlushNoneServes) {
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "the flush throws" : "the flush says it did not serve");
    SharedFlushes flushes;
    Disk disk;
    disk.served = false;
    disk.throws = throws;
    auto first = std::async(std::launch::async, [&] { return Ask(flushes, GetParam(), disk); });
    disk.WaitBegun(1);
    auto waiting = std::async(std::launch::async, [&] { return Ask(flushes, GetParam(), disk); });
    WaitForWaiting(flushes, 1);
    disk.LetGo(1);
    EXPECT_FALSE(first.get());
    EXPECT_FALSE(waiting.get());
    // The failure may have been another file's: each file's own flush must say so from now
    // on, however well a flush would go.
    disk.served = true;
    disk.throws = false;
    disk.LetGo(10);
    EXPECT_FALSE(Ask(flushes, GetParam(), disk));
    EXPECT_EQ(disk.Begun(), 1);
  }
}

TEST(SharedFlushesTest, FileSystemsAndFoldersAreFlushedApart) {
  SharedFlushes flushes;
  Disk disk;
  disk.LetGo(100);
  DiskCalls calls(disk);
  EXPECT_TRUE(flushes.Flush("disk", calls));
  EXPECT_TRUE(flushes.Flush("other disk", calls));
  EXPECT_TRUE(flushes.FlushFolder("disk", calls));
  EXPECT_EQ(disk.Begun(), 3);
  // A failure on one leaves the others served.
  disk.served = false;
  EXPECT_FALSE(flushes.Flush("disk", calls));
  disk.served = true;
  EXPECT_TRUE(flushes.Flush("other disk", calls));
  EXPECT_TRUE(flushes.FlushFolder("disk", calls));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedFlushesTest,
                         ::testing::Values(Kind::kFileSystem, Kind::kFolder));

}  // namespace
}  // namespace tarvelin
