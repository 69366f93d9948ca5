#include "batch/board.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace tarvelin {

bool StripRoutine::WrittenInPlace(const std::string& path) noexcept {
  try {
    return files_.WrittenInPlace(path);
  } catch (...) {
    return false;  // a name that cannot be looked at fails at its open, as any other
  }
}

std::span<Slot* const> GroupCommitter::Commit(RetryQueue& again) noexcept {
  std::vector<std::exception_ptr> failed;
  std::exception_ptr gone;  // memory gone while committing: none of the group is written
  try {
    failed = group_.Commit();
  } catch (...) {
    gone = std::current_exception();
  }
  std::size_t kept = 0;  // the held files that are done; the others are taken again
  for (std::size_t k = 0; k < count_; ++k) {
    const std::exception_ptr& failure = k < failed.size() ? failed[k] : gone;
    // A file whose name is in place was written, whatever failed after it.
    if (failure && held_[k]->request.expect_new && !NameInPlace(failure)) {
      again.Push(*held_[k]);
      continue;
    }
    Settle(held_[k]->outcome, failure);
    held_[kept++] = held_[k];
  }
  count_ = 0;
  return {held_.data(), kept};
}

void OrderedPrinter::WaitForRoom(std::size_t i) {
  std::unique_lock lock(mutex_);
  room_wanted_ = true;
  wake_.notify_one();
  room_.wait(lock, [&] { return HasRoom(i); });
  room_wanted_ = false;
}

void OrderedPrinter::Finish(Slot& slot, bool printing) noexcept {
  done_bytes_ += slot.outcome.bytes;
  slot.done.store(true);
  const std::size_t done = ++done_count_;
  if (printing) {
    PrintReady();
  } else if (done == total_.load() || room_wanted_.load()) {
    // Taking the lock makes sure the printer is asleep, not between its look and its sleep,
    // when the wake-up comes.
    { const std::lock_guard lock(mutex_); }
    wake_.notify_one();
  }
}

void OrderedPrinter::End(std::string stop, bool out_of_memory) noexcept {
  stop_ = std::move(stop);
  stop_out_of_memory_ = out_of_memory;
  if (stop_out_of_memory_ || !stop_.empty()) status_stop_ = kExitFailure;
  {
    const std::lock_guard lock(mutex_);
    total_.store(taken_.load());
  }
  wake_.notify_one();
}

bool OrderedPrinter::PrintReady() noexcept {
  for (std::size_t j = shown_.load();; ++j) {
    if (j == total_.load()) {
      if (!end_printed_) {
        end_printed_ = true;
        progress_.Clear();
        if (stop_out_of_memory_) {
          SayOutOfMemory(host_, "");
        } else if (!stop_.empty()) {
          host_.Say(stop_);
        }
      }
      return true;
    }
    Slot& slot = ring_[j % kRing];
    if (!slot.done.load()) return false;
    status_ = std::max(status_, slot.outcome.status);
    if (slot.outcome.out_of_memory) {
      progress_.Clear();
      SayOutOfMemory(host_, slot.request.input);
    } else if (!slot.outcome.message.empty()) {
      progress_.Clear();
      host_.Say(slot.outcome.message);
    }
    // Given back empty: its memory is the next file's to take.
    slot.outcome = StripOutcome();
    slot.request = StripRequest();
    slot.done.store(false);
    shown_.store(j + 1);
    if (room_wanted_.load()) {
      { const std::lock_guard lock(mutex_); }
      room_.notify_all();
    }
  }
}

void OrderedPrinter::PrintUntilDone() {
  while (!PrintReady()) {
    progress_.Update(done_count_.load(), known_ != 0 ? known_ : taken_.load(), done_bytes_.load());
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, kProgressEvery, [&] {
      return done_count_.load() == total_.load() ||
             (room_wanted_.load() && ring_[shown_.load() % kRing].done.load());
    });
  }
}

namespace {

// Takes `lock` if its holder lets go within a moment: a name is taken in microseconds, so a
// holder that keeps it longer waits for a read of the list or for the printer. (A timed lock
// would serve, but the thread sanitizer cannot follow one.)
bool LockSoon(std::unique_lock<std::mutex>& lock) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(2);
  do {
    if (lock.try_lock()) return true;
    std::this_thread::yield();
  } while (Clock::now() < until);
  return false;
}

}  // namespace

// One worker's turn at the board: the files taken from the feed one at a time, each run
// through the routine, the new ones held for the group's commit, those sent back taken again.
class Worker {
 public:
  Worker(Board& board, FileRoutine& routine, bool printing, std::size_t group_size)
      : board_(board),
        printer_(board.printer_),
        routine_(routine),
        printing_(printing),
        committer_(&board.flushes_, group_size) {}

  void Run() noexcept {
    for (;;) {
      if (!again_.empty()) {
        TakeAgain();
      } else if (committer_.OlderThan(kProgressEvery)) {
        // Files already written wait for nothing that may take long: the printer, a list
        // that has to be read, or more than a tick of the progress line.
        Commit();
      } else if (Slot* slot = nullptr; !TakeNext(slot)) {
        break;
      } else if (slot != nullptr) {
        slot->request.expect_new = slot->request.in_folder && !look_first_;
        RunFile(*slot);
      }
    }
    // The last group, and the files that it sends back.
    for (Commit(); !again_.empty(); Commit()) {
      while (!again_.empty()) TakeAgain();
    }
  }

 private:
  void Commit() noexcept {
    if (committer_.held() == 0) return;
    // Done only now: the printer may print, and give back, a slot the moment it is done.
    for (Slot* slot : committer_.Commit(again_)) printer_.Finish(*slot, printing_);
  }

  void RunFile(Slot& slot) noexcept {
    // An output that is no regular file (a FIFO, a device) is written in place and may block
    // for as long as its reader wishes. A file written without a look takes no such output:
    // it would meet the name that stands there.
    if (!slot.request.expect_new && committer_.held() != 0 &&
        routine_.WrittenInPlace(slot.request.output)) {
      Commit();
    }
    SaveGroup& group = committer_.group();
    const std::size_t before = group.size();
    slot.outcome = routine_.Run(slot.request, group);
    // Whether this worker's last look at an output found something there: outputs are then
    // looked at first, as when a batch is run over its own earlier outputs, so that no file
    // is converted twice; otherwise a file is written without a look, which in a folder that
    // many threads write to is the largest cost of a small file.
    if (!slot.request.expect_new) look_first_ = slot.outcome.output_found;
    if (group.size() == before) {
      if (slot.request.expect_new && !Written(slot.outcome)) {
        again_.Push(slot);
      } else {
        printer_.Finish(slot, printing_);
      }
      return;
    }
    assert(group.size() == before + 1);
    if (committer_.Hold(slot)) Commit();
  }

  void TakeAgain() noexcept {
    Slot& slot = again_.Pop();
    slot.request.expect_new = false;
    slot.outcome = StripOutcome();
    RunFile(slot);
  }

  // The next request of the feed into the slot of file `i`; false, the feed ended, when
  // there is none.
  bool Next(std::size_t i) noexcept {
    try {
      std::string stop;
      if (board_.feed_.Next(printer_.At(i).request, stop)) return true;
      EndFeed(std::move(stop), false);
    } catch (...) {
      EndFeed({}, true);
    }
    return false;
  }

  // No more names: the files taken are all there are. Under the feed's lock.
  void EndFeed(std::string stop, bool out_of_memory) noexcept {
    board_.feed_over_ = true;
    printer_.End(std::move(stop), out_of_memory);
  }

  // Takes the next file of the feed into `slot`. False once the feed is over; true with no
  // slot where the group was committed instead, rather than keep it waiting for the feed.
  bool TakeNext(Slot*& slot) noexcept {
    const bool holding = committer_.held() != 0;
    std::unique_lock feed_lock(board_.feed_mutex_, std::defer_lock);
    if (!holding) {
      feed_lock.lock();
    } else if (!LockSoon(feed_lock)) {
      // Another worker waits for its name, on a read of the list or on the printer.
      Commit();
      return true;
    }
    if (board_.feed_over_) return false;
    const std::size_t i = printer_.taken();
    if (holding && (!printer_.HasRoom(i) || board_.feed_.MayWait())) {
      feed_lock.unlock();
      Commit();
      return true;
    }
    if (!printer_.HasRoom(i)) printer_.WaitForRoom(i);
    if (!Next(i)) return false;
    printer_.Taken(i + 1);
    slot = &printer_.At(i);
    return true;
  }

  Board& board_;
  OrderedPrinter& printer_;
  FileRoutine& routine_;
  bool printing_;
  GroupCommitter committer_;
  RetryQueue again_;
  bool look_first_ = false;
};

void Board::Work(FileRoutine& routine, bool printing, std::size_t group_size) noexcept {
  Worker(*this, routine, printing, group_size).Run();
}

}  // namespace tarvelin
