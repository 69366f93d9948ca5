#pragma once

// The files of a batch between the feed and the printer:
//
//   Feed ──(a name at a time, under one lock)──> a worker ──> FileRoutine (StripFile)
//     │                                          ├─> GroupCommitter: the new files, committed
//     together │                                          └─> RetryQueue: the files sent back,
//     taken again └── each file in a slot of the ring ──> OrderedPrinter: lines in the order of the
//     names
//
// Each part keeps one bound, which an assert checks: the ring is never more than kRing files
// ahead of the printer, a group holds at most its size, the retry queue at most a group and
// one more.

#include <array>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "batch/feed.h"
#include "batch/flush_share.h"
#include "batch/progress.h"
#include "batch/strip_file.h"
#include "textfile/batch_host.h"
#include "textfile/command_files.h"
#include "textfile/save_protocol.h"

namespace tarvelin {

// The most files that one worker commits together.
inline constexpr std::size_t kMostInGroup = 128;

// One file on the board: its request, then its outcome, until its line is printed.
struct Slot {
  std::atomic<bool> done{false};  // set by the worker, once `outcome` is the printer's
  StripRequest request;
  StripOutcome outcome;
};

// The per-file routine as a worker runs it: StripFile over the worker's own files, or a
// scripted double.
class FileRoutine {
 public:
  virtual ~FileRoutine() = default;
  virtual StripOutcome Run(const StripRequest& request, SaveGroup& group) noexcept = 0;
  // Whether a save to `path` writes in place (something other than a regular file is there).
  virtual bool WrittenInPlace(const std::string& path) noexcept = 0;
};

// StripFile on one worker's files.
class StripRoutine final : public FileRoutine {
 public:
  StripRoutine(CommandFiles& files, unsigned processors) : files_(files), processors_(processors) {}
  StripOutcome Run(const StripRequest& request, SaveGroup& group) noexcept override {
    return StripFile(request, files_, group, processors_);
  }
  bool WrittenInPlace(const std::string& path) noexcept override;

 private:
  CommandFiles& files_;
  unsigned processors_;
};

// Files taken without a look at their outputs that were not written (something stood there):
// each is taken again, the careful way, before the next name. A commit sends back at most the
// group that it held, and a file sent back alone is taken again before any other runs: at
// most a group of them, and one more.
class RetryQueue {
 public:
  static constexpr std::size_t kCapacity = kMostInGroup + 1;
  bool empty() const { return count_ == 0; }
  void Push(Slot& slot) noexcept {
    assert(count_ < kCapacity);
    slots_[count_++] = &slot;
  }
  Slot& Pop() noexcept {
    assert(count_ != 0);
    return *slots_[--count_];
  }

 private:
  std::array<Slot*, kCapacity> slots_;  // room of its own: holding one takes no memory
  std::size_t count_ = 0;
};

// New files whose outputs wait in one SaveGroup for a commit together (their flushes shared),
// in the group's order. Each counts as done only once the group is committed.
class GroupCommitter {
 public:
  GroupCommitter(FlushShare* share, std::size_t size) : group_(share), size_(size) {
    assert(size >= 1 && size <= kMostInGroup);
  }
  SaveGroup& group() { return group_; }
  std::size_t size() const { return size_; }
  std::size_t held() const { return count_; }
  // Whether the first file held came in more than `age` ago.
  bool OlderThan(Clock::duration age) const { return count_ != 0 && Clock::now() - oldest_ > age; }
  // Holds the file whose output the group took last; true once the group is full, when it
  // must be committed before another file is held.
  bool Hold(Slot& slot) noexcept {
    assert(count_ < size_);
    if (count_ == 0) oldest_ = Clock::now();
    held_[count_++] = &slot;
    return count_ == size_;
  }
  // Commits the group and settles each file held by what the commit said of it: a file
  // written without a look that did not take its name goes to `again`, and the files that are
  // done are returned, in order (valid until the next Hold).
  std::span<Slot* const> Commit(RetryQueue& again) noexcept;

 private:
  SaveGroup group_;
  std::size_t size_;
  std::array<Slot*, kMostInGroup> held_;  // room of its own: holding one takes no memory
  std::size_t count_ = 0;
  Clock::time_point oldest_{};  // when the first file held came in
};

// The ring of slots between the workers and the printer, and the lines of the files printed
// in the order of the names. A file takes the slot of its number when it starts and gives it
// back once its line is printed, so that what the batch holds follows the files under way and
// waiting to be printed, never the length of the list: a worker that would run more than a
// ring ahead of the printer waits for room.
class OrderedPrinter {
 public:
  static constexpr std::size_t kRing = 4096;

  // `known`: how many files there are, where the names are all known at the start; 0 for a
  // list, whose files are counted as they start.
  OrderedPrinter(BatchHost& host, Progress& progress, std::size_t known)
      : host_(host), progress_(progress), known_(known), ring_(kRing) {}

  // The files taken so far; file `i` may take its slot while HasRoom(i).
  std::size_t taken() const { return taken_.load(); }
  bool HasRoom(std::size_t i) const { return i < shown_.load() + kRing; }
  // Waits until file `i` has room, waking the printer to make it.
  void WaitForRoom(std::size_t i);
  Slot& At(std::size_t i) noexcept {
    assert(HasRoom(i));
    return ring_[i % kRing];
  }
  void Taken(std::size_t count) { taken_.store(count); }
  // Whether a worker waits for room.
  bool RoomWanted() const { return room_wanted_.load(); }

  // The file's outcome is in: it is the printer's from now on. `printing`: no other thread
  // prints, so this one prints each line as soon as it may.
  void Finish(Slot& slot, bool printing) noexcept;
  // No more files than those taken; `stop`, the run's last line (empty: none).
  void End(std::string stop, bool out_of_memory) noexcept;

  // Prints the lines of the files done, in order, up to the first that is not; true once
  // every file's line and the run's last line are out.
  bool PrintReady() noexcept;
  // Prints as files finish, the progress line between, until every line is out.
  void PrintUntilDone();
  // The run's exit status, once every line is out.
  int status() const { return std::max(status_, status_stop_); }

 private:
  BatchHost& host_;
  Progress& progress_;
  std::size_t known_;
  std::vector<Slot> ring_;
  std::atomic<std::size_t> taken_{0};                             // files started
  std::atomic<std::size_t> shown_{0};                             // files whose lines are out
  std::atomic<std::size_t> total_{static_cast<std::size_t>(-1)};  // known once the feed ends
  std::atomic<std::size_t> done_count_{0};
  std::atomic<std::uint64_t> done_bytes_{0};
  std::atomic<bool> room_wanted_{false};  // a worker waits for the printer
  std::mutex mutex_;
  std::condition_variable wake_;  // the printer's
  std::condition_variable room_;  // the workers'
  std::string stop_;
  bool stop_out_of_memory_ = false;
  bool end_printed_ = false;
  int status_ = kExitWritten;       // the worst of the files printed
  int status_stop_ = kExitWritten;  // the list's, when it stopped the run
};

// The workers' meeting place: the feed under its lock, the printer, the shared flushes.
class Board {
 public:
  Board(Feed& feed, BatchHost& host, Progress& progress, std::size_t known)
      : feed_(feed), printer_(host, progress, known) {}

  // Takes the next files until none is left, through `routine`, this worker's alone. New
  // files are committed up to `group_size` at a time.
  void Work(FileRoutine& routine, bool printing, std::size_t group_size) noexcept;

  OrderedPrinter& printer() { return printer_; }

 private:
  friend class Worker;
  Feed& feed_;
  std::mutex feed_mutex_;  // held while a name is read and its slot is taken
  bool feed_over_ = false;
  SharedFlushes flushes_;  // the workers' groups'
  OrderedPrinter printer_;
};

}  // namespace tarvelin
