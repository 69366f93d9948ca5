#include "strip_batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "linux/fd.h"
#include "linux/flush_share.h"
#include "linux/posix_files.h"
#include "linux/processors.h"
#include "linux/save_signals.h"
#include "strip_file.h"
#include "strip_tree.h"
#include "textfile/save_protocol.h"

namespace tarvelin {
namespace {

using Clock = std::chrono::steady_clock;
// How often the progress line is redrawn, and how long a run goes before it first shows.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// The last component of `path`, trailing slashes aside; empty when it has none.
std::string_view BaseName(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `dir` as the front of the names in it.
std::string FolderPrefix(const std::string& dir) {
  std::string prefix = dir;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix != "/") prefix += '/';
  return prefix;
}

// Each name's output in `dir`. Refuses the whole batch, before anything is written, when a
// name has none or when two names would be written to the same one: the second would
// silently replace the first.
bool PlanOutputs(const std::string& dir, const std::vector<std::string>& names,
                 std::vector<StripRequest>& plan, bool force) {
  const std::string prefix = FolderPrefix(dir);
  bool ok = true;
  std::map<std::string_view, std::size_t> first_of;  // output name -> first name for it
  plan.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name == "-") {
      Say("standard input has no name to write to in " + Named(dir, true) + "; nothing written");
      ok = false;
      continue;
    }
    const std::string_view base = BaseName(name);
    if (base.empty()) {
      Say(Named(name, false) + " has no file name to write to in " + Named(dir, true) +
          "; nothing written");
      ok = false;
      continue;
    }
    plan[i].input = name;
    plan[i].output = prefix + std::string(base);
    plan[i].force = force;
    plan[i].in_folder = true;
    const auto [at, fresh] = first_of.emplace(base, i);
    if (!fresh) {
      Say(Named(names[at->second], false) + " and " + Named(name, false) +
          " would both be written to " + Named(plan[i].output, true) + "; nothing written");
      ok = false;
    }
  }
  return ok;
}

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

// Whether something other than a regular file stands at `path`, links followed.
bool WrittenInPlace(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// The descriptors open now; a guess where they cannot be counted.
std::size_t OpenDescriptors() {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return 16;
  std::size_t n = 0;
  while (const dirent* e = ::readdir(fds)) n += e->d_name[0] != '.';
  ::closedir(fds);
  return n > 0 ? n - 1 : 0;  // not the listing's own
}

// How many workers run at once, and how many files each commits together, within the
// descriptors free. A file of a group holds two until it is committed (itself and its
// folder); besides its group a worker holds at most kBesideGroup (an input, the file under
// way and its folder, and a copy of a file or a folder being committed). The groups together
// take at most half of what is free; with too few descriptors for every worker asked for,
// fewer run, rather than files failing for want of one.
struct Shape {
  std::size_t workers;
  std::size_t group;
};
constexpr std::size_t kMostInGroup = 128;
constexpr std::size_t kBesideGroup = 4;
Shape FitDescriptors(std::size_t workers) {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return {1, 1};
  // A batch has no use for select(), which alone needs descriptors below 1024.
  if (files.rlim_cur < files.rlim_max && files.rlim_cur < 65536) {
    rlimit raised = files;
    raised.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  const std::size_t limit =
      files.rlim_cur == RLIM_INFINITY ? 131072 : static_cast<std::size_t>(files.rlim_cur);
  const std::size_t open = OpenDescriptors();
  const std::size_t free = limit > open ? limit - open : 0;
  workers = std::clamp<std::size_t>(free / (2 + kBesideGroup), 1, workers);
  const std::size_t each = free / workers;
  const std::size_t group = std::min(each > kBesideGroup ? each - kBesideGroup : 0, each / 2) / 2;
  return {workers, std::clamp<std::size_t>(group, 1, kMostInGroup)};
}

// Grows this process's table of descriptors to hold `count` of them, while it has one thread
// only. The kernel doubles the table as descriptors are taken, and with threads running each
// doubling makes every thread that opens a file wait for the old table to be retired
// (measured: bench/README.md, "Measured constants"). The table never shrinks, so the room
// made here stays.
void ReserveDescriptors(std::size_t count) {
  if (count <= 64) return;
  const int last = static_cast<int>(std::min<std::size_t>(count, INT_MAX)) - 1;
  // A copy of any descriptor that is open, made as the last one the table must hold; failing,
  // the table grows as it would have.
  for (const int fd : {2, 1, 0}) {
    if (const int top = ::fcntl(fd, F_DUPFD_CLOEXEC, last); top >= 0) {
      ::close(top);
      return;
    }
  }
}

// The line "N of M files, X MB" on standard error, redrawn in place, when it is a terminal;
// M counts the names taken so far. Drawn from a buffer of its own: the printer that calls it
// may run while memory is short.
class Progress {
 public:
  Progress() : on_(::isatty(2) == 1), next_draw_(Clock::now() + kProgressEvery) {}

  void Update(std::size_t done, std::size_t total, std::uint64_t bytes) noexcept {
    if (!on_ || done == drawn_done_ || Clock::now() < next_draw_) return;
    char line[256];
    const int n = std::snprintf(line, sizeof line, "\r%.*s: %zu of %zu files, %.1f MB",
                                static_cast<int>(kProgram.size()), kProgram.data(), done, total,
                                static_cast<double>(bytes) / 1e6);
    if (n <= 1 || static_cast<std::size_t>(n) >= sizeof line) return;
    auto size = static_cast<std::size_t>(n);
    // Blanks over what a longer line before left.
    const std::size_t width = size - 1;
    if (width < width_) {
      std::memset(line + size, ' ', width_ - width);
      size += width_ - width;
    }
    width_ = std::max(width_, width);
    std::fwrite(line, 1, size, stderr);
    drawn_done_ = done;
    next_draw_ = Clock::now() + kProgressEvery;
  }

  // Leaves the line empty, the cursor at its start, so that a message or the shell's prompt
  // takes its place.
  void Clear() noexcept {
    if (width_ == 0) return;
    char line[256];
    line[0] = '\r';
    std::memset(line + 1, ' ', width_);
    line[width_ + 1] = '\r';
    std::fwrite(line, 1, width_ + 2, stderr);
    width_ = 0;
    drawn_done_ = static_cast<std::size_t>(-1);
  }

 private:
  bool on_;
  Clock::time_point next_draw_;
  std::size_t width_ = 0;  // of the line shown, at most 254; 0: none
  std::size_t drawn_done_ = static_cast<std::size_t>(-1);
};

// The names of --files0-from, taken as they arrive, a block at a time: only the name being
// read is held, so that a list of any length, or one that never ends, costs no more memory
// than a short one.
class NameStream {
 public:
  NameStream() = default;
  NameStream(const NameStream&) = delete;
  NameStream& operator=(const NameStream&) = delete;
  ~NameStream() {
    if (fd_ > 0) ::close(fd_);
  }

  // Opens the list; false after saying why.
  bool Open(const std::string& from) {
    shown_ = from == "-" ? "standard input" : Named(from, false);
    if (from == "-") return true;
    fd_ = RetryOnSignal([&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd_ < 0) {
      Say("cannot open " + shown_ + ": " + std::strerror(errno));
      return false;
    }
    return true;
  }

  enum class Got { kName, kEnd, kStop };

  // Every name read so far is taken: the next needs a read, which may wait for the writer.
  bool Drained() const { return at_ == end_ && !eof_; }

  // The next name. kStop, with the line that ends the run in `line`, for a name that is no
  // file's (empty, or longer than the system's limit for a path) and for a failed read: the
  // rest of the list cannot be trusted.
  Got Next(std::string& name, std::string& line) {
    name.clear();
    ++entry_;
    for (;;) {
      if (at_ == end_) {
        if (eof_ || !Fill(line)) {
          if (!line.empty()) return Got::kStop;
          // The last name needs no NUL, as GNU tools take it.
          return name.empty() ? Got::kEnd : Got::kName;
        }
      }
      const char* from = buf_ + at_;
      const auto* nul = static_cast<const char*>(std::memchr(from, '\0', end_ - at_));
      const std::size_t n = nul != nullptr ? static_cast<std::size_t>(nul - from) : end_ - at_;
      if (name.size() + n >= PATH_MAX) {
        line = shown_ + ": file name longer than " + std::to_string(PATH_MAX - 1) +
               " bytes in the list (entry " + std::to_string(entry_) + ")";
        return Got::kStop;
      }
      name.append(from, n);
      at_ += n;
      if (nul == nullptr) continue;
      ++at_;
      if (name.empty()) {
        line = shown_ + ": empty file name in the list (entry " + std::to_string(entry_) + ")";
        return Got::kStop;
      }
      return Got::kName;
    }
  }

 private:
  // Reads the next block; false at the end of the list, or with `line` set when it fails.
  bool Fill(std::string& line) {
    const ssize_t r = RetryOnSignal([&] { return ::read(fd_, buf_, sizeof buf_); });
    if (r < 0) line = "cannot read " + shown_ + ": " + std::strerror(errno);
    if (r <= 0) {
      eof_ = true;
      return false;
    }
    at_ = 0;
    end_ = static_cast<std::size_t>(r);
    return true;
  }

  int fd_ = 0;  // standard input unless a file is opened
  std::string shown_;
  char buf_[64 * 1024];
  std::size_t at_ = 0, end_ = 0;
  bool eof_ = false;
  std::size_t entry_ = 0;
};

// The output names that a list has given so far, to find a second name for one output. The
// names themselves are compared, never a hash alone, which two names may share. They lie end
// to end in blocks, each ended by a NUL (no name holds one), and tables of open addressing
// hold where each starts beside a part of its hash: a name costs its bytes and one, and 11 to
// 22 bytes of table. The tables are many, each grown on its own, so that a growth holds two
// copies of a small part of them only.
class OutputNames {
 public:
  // False where `name` was given before; otherwise it is kept from now on.
  bool Insert(std::string_view name) {
    const std::size_t hash = std::hash<std::string_view>{}(name);
    Table& table = tables_[hash % kTables];
    if (4 * (table.count + 1) > 3 * table.entries.size()) Grow(table);
    const std::uint64_t tag = static_cast<std::uint64_t>(hash) >> kWhereBits << kWhereBits;
    const std::size_t mask = table.entries.size() - 1;
    std::size_t i = (hash / kTables) & mask;
    for (; table.entries[i] != 0; i = (i + 1) & mask) {
      if ((table.entries[i] & ~kWhere) == tag && At(table.entries[i]) == name) return false;
    }
    table.entries[i] = tag | Keep(name);
    ++table.count;
    return true;
  }

 private:
  // An entry: the hash's top bits, then where the name starts, plus one (0: no entry).
  static constexpr int kWhereBits = 40;
  static constexpr std::uint64_t kWhere = (std::uint64_t{1} << kWhereBits) - 1;
  static constexpr std::size_t kTables = 256;
  static constexpr std::size_t kMostBlock = 1 << 20;

  struct Table {
    std::vector<std::uint64_t> entries;  // a power of two of them, at most 3/4 taken
    std::size_t count = 0;
  };

  std::string_view At(std::uint64_t entry) const {
    const std::uint64_t at = (entry & kWhere) - 1;
    return blocks_[at / kMostBlock].get() + at % kMostBlock;
  }

  // Copies the name into the last block, or a new one; returns where it starts, plus one.
  std::uint64_t Keep(std::string_view name) {
    if (blocks_.empty() || used_ + name.size() + 1 > block_size_) {
      // A short list takes a small block; every block has room for a name of PATH_MAX bytes.
      const std::size_t size = blocks_.empty() ? 64 * 1024 : kMostBlock;
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
      block_size_ = size;
      used_ = 0;
    }
    char* to = blocks_.back().get() + used_;
    std::memcpy(to, name.data(), name.size());
    to[name.size()] = '\0';
    const std::uint64_t at = (blocks_.size() - 1) * kMostBlock + used_;
    used_ += name.size() + 1;
    return at + 1;
  }

  void Grow(Table& table) {
    std::vector<std::uint64_t> old(table.entries.empty() ? 16 : 2 * table.entries.size());
    old.swap(table.entries);
    const std::size_t mask = table.entries.size() - 1;
    for (const std::uint64_t entry : old) {
      if (entry == 0) continue;
      std::size_t i = (std::hash<std::string_view>{}(At(entry)) / kTables) & mask;
      while (table.entries[i] != 0) i = (i + 1) & mask;
      table.entries[i] = entry;
    }
  }

  std::array<Table, kTables> tables_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_size_ = 0;  // of the last block
  std::size_t used_ = 0;        // in the last block
};

// Where the requests come from: the command line's names, planned and checked before the
// first file starts, a list read as the workers need names, or a walk of trees. Called under
// one lock.
class Feed {
 public:
  Feed(std::vector<StripRequest> plan) : plan_(std::move(plan)) {}
  Feed(TreeRequests& trees) : trees_(&trees) {}
  Feed(NameStream& stream, const std::string& dir, bool force, const StripOptions& options)
      : stream_(&stream), prefix_(FolderPrefix(dir)), dir_(dir), force_(force), options_(options) {}

  // Whether the next name may have to wait for a read of the list.
  bool MayWait() const { return stream_ != nullptr && stream_->Drained(); }

  // The next request into `request`; false at the end of the names, or when the run must stop
  // (`stop` then holds its line).
  bool Next(StripRequest& request, std::string& stop) {
    if (trees_ != nullptr) return trees_->Next(request);
    if (stream_ == nullptr) {
      if (next_ == plan_.size()) return false;
      request = std::move(plan_[next_++]);
      return true;
    }
    std::string& name = request.input;
    switch (stream_->Next(name, stop)) {
      case NameStream::Got::kEnd:
        return false;
      case NameStream::Got::kStop:
        return false;
      case NameStream::Got::kName:
        break;
    }
    // The checks of PlanOutputs, one name at a time: what came before is written by now, but
    // nothing after a clash is.
    if (name == "-") {
      stop = "standard input has no name to write to in " + Named(dir_, true);
      return false;
    }
    const std::string_view base = BaseName(name);
    if (base.empty()) {
      stop = Named(name, false) + " has no file name to write to in " + Named(dir_, true);
      return false;
    }
    request.output = prefix_ + std::string(base);
    request.force = force_;
    request.options = options_;
    request.in_folder = true;
    if (!seen_.Insert(base)) {
      stop = Named(name, false) + " would be written to " + Named(request.output, true) +
             " as an earlier file was";
      return false;
    }
    return true;
  }

 private:
  std::vector<StripRequest> plan_;
  std::size_t next_ = 0;
  NameStream* stream_ = nullptr;
  TreeRequests* trees_ = nullptr;
  std::string prefix_, dir_;
  bool force_ = false;
  StripOptions options_;
  OutputNames seen_;
};

// The files between the feed and the printer. A file takes a slot of a ring when it starts
// and gives it back once its line is printed, so that what the batch holds follows the files
// under way and waiting to be printed in order, never the length of the list: a worker that
// would run more than a ring ahead of the printer waits.
class Board {
 public:
  static constexpr std::size_t kRing = 4096;
  static constexpr std::size_t kRun = 16;  // the most files that a worker takes at once

  // `known`: how many files there are, where the names are all known at the start; 0 for a
  // list, whose files are counted as they start.
  Board(Feed& feed, std::size_t known) : feed_(feed), known_(known), ring_(kRing) {}

  // Takes the next file until none is left; `files` is this worker's alone. `printing`: no
  // other thread prints, so this one prints each line as soon as it may. New files are
  // committed up to `group_size` at a time, their flushes shared (SaveGroup), and each is
  // done only once its group is committed.
  void Work(PosixFileSystem& files, bool printing, std::size_t group_size) noexcept {
    SaveGroup group(&flushes_);
    // The group's files, in its order; room of its own, so that holding one takes no memory.
    std::array<Slot*, kMostInGroup> held;
    std::size_t held_count = 0;
    Clock::time_point oldest{};  // when the group's first file was added
    // Files taken without a look at their outputs that were not written: each is taken again,
    // the careful way, before the next name. At most a group of them, and one more.
    std::array<Slot*, kMostInGroup + 1> again;
    std::size_t again_count = 0;
    // Whether this worker's last look at an output found something there: outputs are then
    // looked at first, as when a batch is run over its own earlier outputs, so that no file
    // is converted twice; otherwise a file is written without a look, which in a folder that
    // many threads write to is the largest cost of a small file.
    bool look_first = false;
    auto finish = [&](Slot& slot) noexcept {
      done_bytes_ += slot.outcome.bytes;
      slot.done.store(true);
      const std::size_t done = ++done_count_;
      if (printing) {
        PrintReady();
      } else if (done == total_.load() || room_wanted_.load()) {
        // Taking the lock makes sure the printer is asleep, not between its look and its
        // sleep, when the wake-up comes.
        { const std::lock_guard lock(mutex_); }
        wake_.notify_one();
      }
    };
    auto settle = [&]() noexcept {
      if (held_count == 0) return;
      std::vector<std::exception_ptr> failed;
      std::exception_ptr gone;  // memory gone while committing: none of the group is written
      try {
        failed = group.Commit();
      } catch (...) {
        gone = std::current_exception();
      }
      std::size_t kept = 0;  // the held files that are done; the others are taken again
      for (std::size_t k = 0; k < held_count; ++k) {
        const std::exception_ptr& failure = k < failed.size() ? failed[k] : gone;
        // A file whose name is in place was written, whatever failed after it.
        if (failure && held[k]->request.expect_new && !NameInPlace(failure)) {
          again[again_count++] = held[k];
          continue;
        }
        Settle(held[k]->outcome, failure);
        held[kept++] = held[k];
      }
      // Done only now: the printer may print, and give back, a slot the moment it is done.
      for (std::size_t k = 0; k < kept; ++k) finish(*held[k]);
      held_count = 0;
    };
    auto run = [&](Slot& slot) noexcept {
      // An output that is no regular file (a FIFO, a device) is written in place and may
      // block for as long as its reader wishes. A file written without a look takes no such
      // output: it would meet the name that stands there.
      if (!slot.request.expect_new && held_count != 0 && WrittenInPlace(slot.request.output)) {
        settle();
      }
      const std::size_t before = group.size();
      slot.outcome = StripFile(slot.request, files, group);
      if (!slot.request.expect_new) look_first = slot.outcome.output_found;
      if (group.size() == before) {
        if (slot.request.expect_new && !Written(slot.outcome)) {
          again[again_count++] = &slot;
        } else {
          finish(slot);
        }
        return;
      }
      if (held_count == 0) oldest = Clock::now();
      held[held_count++] = &slot;
      if (held_count >= group_size) settle();
    };
    auto take_again = [&]() noexcept {
      Slot& slot = *again[--again_count];
      slot.request.expect_new = false;
      slot.outcome = StripOutcome();
      run(slot);
    };
    // Files taken together, next to each other in the feed, and run one after the other: in a
    // tree they are mostly of one folder, and a group that holds fewer folders flushes fewer.
    std::array<Slot*, kRun> taken;
    std::size_t taken_at = 0, taken_count = 0;
    for (;;) {
      if (again_count != 0) {
        take_again();
        continue;
      }
      if (taken_at != taken_count) {
        Slot& next = *taken[taken_at++];
        next.request.expect_new = next.request.in_folder && !look_first;
        run(next);
        continue;
      }
      std::size_t i = 0;
      Slot* slot = nullptr;
      // Files already written wait for nothing that may take long: the printer, a list that
      // has to be read, or more than a tick of the progress line.
      if (held_count != 0 && Clock::now() - oldest > kProgressEvery) {
        settle();
        continue;
      }
      {
        std::unique_lock feed_lock(feed_mutex_, std::defer_lock);
        if (held_count == 0) {
          feed_lock.lock();
        } else if (!LockSoon(feed_lock)) {
          // Another worker waits for its name, on a read of the list or on the printer.
          settle();
          continue;
        }
        if (feed_over_) break;
        i = taken_.load();
        if (held_count != 0 && (i >= shown_.load() + kRing || feed_.MayWait())) {
          feed_lock.unlock();
          settle();
          continue;
        }
        if (i >= shown_.load() + kRing) {
          std::unique_lock lock(mutex_);
          room_wanted_ = true;
          wake_.notify_one();
          room_.wait(lock, [&] { return i < shown_.load() + kRing; });
          room_wanted_ = false;
        }
        slot = &ring_[i % kRing];
        try {
          std::string stop;
          if (!feed_.Next(slot->request, stop)) {
            EndFeed(std::move(stop), false);
            break;
          }
        } catch (...) {
          EndFeed({}, true);
          break;
        }
        taken_.store(i + 1);
        // And the next few, where they wait for nothing.
        taken_at = taken_count = 0;
        while (taken_count + 1 < kRun && held_count + taken_count + 1 < group_size &&
               i + 1 < shown_.load() + kRing && !feed_.MayWait()) {
          Slot* more = &ring_[++i % kRing];
          try {
            std::string stop;
            if (!feed_.Next(more->request, stop)) {
              EndFeed(std::move(stop), false);
              break;
            }
          } catch (...) {
            EndFeed({}, true);
            break;
          }
          taken_.store(i + 1);
          taken[taken_count++] = more;
        }
      }
      slot->request.expect_new = slot->request.in_folder && !look_first;
      run(*slot);
    }
    // The last group, and the files that it sends back.
    for (settle(); again_count != 0; settle()) {
      while (again_count != 0) take_again();
    }
  }

  // Prints the lines of the files done, in order, up to the first that is not; true once
  // every file's line and the run's last line are out.
  bool PrintReady() noexcept {
    for (std::size_t j = shown_.load();; ++j) {
      if (j == total_.load()) {
        if (!end_printed_) {
          end_printed_ = true;
          progress_->Clear();
          if (stop_out_of_memory_) {
            SayOutOfMemory("");
          } else if (!stop_.empty()) {
            Say(stop_);
          }
        }
        return true;
      }
      Slot& slot = ring_[j % kRing];
      if (!slot.done.load()) return false;
      status_ = std::max(status_, slot.outcome.status);
      if (slot.outcome.out_of_memory) {
        progress_->Clear();
        SayOutOfMemory(slot.request.input);
      } else if (!slot.outcome.message.empty()) {
        progress_->Clear();
        Say(slot.outcome.message);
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

  // Prints as files finish, the progress line between, until every line is out.
  void PrintUntilDone() {
    while (!PrintReady()) {
      progress_->Update(done_count_.load(), known_ != 0 ? known_ : taken_.load(),
                        done_bytes_.load());
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, kProgressEvery, [&] {
        return done_count_.load() == total_.load() ||
               (room_wanted_.load() && ring_[shown_.load() % kRing].done.load());
      });
    }
  }

  void set_progress(Progress* progress) { progress_ = progress; }
  // The run's exit status, once every line is out.
  int status() const { return std::max(status_, status_stop_); }

 private:
  struct Slot {
    std::atomic<bool> done{false};  // set by the worker, once `outcome` is the printer's
    StripRequest request;
    StripOutcome outcome;
  };

  // No more names: the files taken are all there are. Under the feed's lock.
  void EndFeed(std::string stop, bool out_of_memory) noexcept {
    feed_over_ = true;
    stop_ = std::move(stop);
    stop_out_of_memory_ = out_of_memory;
    if (stop_out_of_memory_ || !stop_.empty()) status_stop_ = kExitFailure;
    {
      const std::lock_guard lock(mutex_);
      total_.store(taken_.load());
    }
    wake_.notify_one();
  }

  Feed& feed_;
  std::size_t known_;
  SharedFlushes flushes_;  // the workers' groups'
  std::mutex feed_mutex_;  // held while a name is read and its slot is taken
  bool feed_over_ = false;
  std::string stop_;
  bool stop_out_of_memory_ = false;
  bool end_printed_ = false;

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

  Progress* progress_ = nullptr;
  int status_ = kExitWritten;       // the worst of the files printed
  int status_stop_ = kExitWritten;  // the list's, when it stopped the run
};

}  // namespace

int StripBatch(const BatchRequest& request) {
  struct stat st;
  const int err = ::stat(request.target_dir.c_str(), &st) != 0 ? errno
                  : S_ISDIR(st.st_mode)                        ? 0
                                                               : ENOTDIR;
  if (err != 0) {
    Say("cannot use target directory " + Named(request.target_dir, true) + ": " +
        std::strerror(err));
    return kExitFailure;
  }
  // The command line's names are checked all at once, before anything is written; a list's
  // are checked as they come.
  NameStream stream;
  std::optional<Feed> feed;
  std::size_t known = 0;  // names known before the start; 0 for a list or a tree
  std::optional<TreeRequests> trees;
  if (request.recursive) {
    trees.emplace(request.target_dir, request.files, request.includes, request.force,
                  request.options);
    if (!trees->Check()) return kExitFailure;
    feed.emplace(*trees);
  } else if (request.files0_from) {
    if (!stream.Open(*request.files0_from)) return kExitFailure;
    feed.emplace(stream, request.target_dir, request.force, request.options);
  } else {
    std::vector<StripRequest> plan;
    if (!PlanOutputs(request.target_dir, request.files, plan, request.force)) return kExitFailure;
    for (StripRequest& one : plan) one.options = request.options;
    if (plan.empty()) return kExitWritten;
    known = plan.size();
    feed.emplace(std::move(plan));
  }

  std::size_t workers = request.jobs != 0 ? request.jobs : ProcessorsAvailable();
  workers = std::min<std::size_t>(workers, kMostJobs);
  if (known != 0) workers = std::min(workers, known);
  Shape shape = FitDescriptors(workers);
  workers = shape.workers;
  // Each file that a worker holds under a hidden name (a new file where the file system makes
  // none without a name, an old one replaced until its group is committed) is one for the
  // signal handler to remove: a group's for each worker, and one more. Short of memory for
  // that, groups of one, and no more workers than the first table guards.
  if (!HoldTempFilesUpTo(workers * (shape.group + 1))) {
    shape.group = 1;
    workers = std::min<std::size_t>(workers, kTempFilesHeld / 2);
  }
  // Made here, on one thread: a file system holds open files under numbers, so every worker
  // has one of its own. None builds anything for the code page, which was checked at start.
  std::vector<std::unique_ptr<PosixFileSystem>> systems;
  try {
    for (std::size_t k = 0; k < workers; ++k) {
      systems.push_back(std::make_unique<PosixFileSystem>());
      systems.back()->RefuseOutputLinks();
    }
  } catch (const std::exception& e) {
    if (systems.empty()) {
      Say(std::string("cannot start the workers: ") + e.what());
      return kExitFailure;
    }
    // Short of memory: as many workers as there is room for.
  }

  // Each file takes buffers of the file layer (about 0.6 MB) and gives them back. By default
  // glibc hands the top of a thread's heap back to the system each time, with madvise, which
  // stops every other thread for a flush of its address cache; on 16 threads that was the
  // largest cost of a batch of small files. Keep what was freed for the next file instead.
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);

  std::unique_ptr<Board> board;
  try {
    board = std::make_unique<Board>(*feed, known);
  } catch (const std::bad_alloc&) {
    Say("memory exhausted");
    return kExitFailure;
  }
  const std::size_t group_size = shape.group;
  ReserveDescriptors(16 + systems.size() * (2 * group_size + kBesideGroup));
  Progress progress;
  board->set_progress(&progress);
  std::vector<std::jthread> threads;
  for (auto& files : systems) {
    try {
      threads.emplace_back(
          [&board, &files, group_size] { board->Work(*files, false, group_size); });
    } catch (const std::exception&) {
      break;  // as many as the system gives; none: this thread does the work
    }
  }
  if (threads.empty()) {
    board->Work(*systems[0], true, group_size);
    board->PrintReady();
  } else {
    board->PrintUntilDone();
  }
  return board->status();
}

}  // namespace tarvelin
