#include "strip_batch.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "linux/posix_files.h"
#include "linux/save_signals.h"
#include "strip_file.h"

namespace tarvelin {
namespace {

using Clock = std::chrono::steady_clock;
// How often the progress line is redrawn, and how long a run goes before it first shows.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

unsigned ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
  }
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

// Reads the NUL-ended names of `from` into `names`; false, having said why, when it cannot.
bool ReadNames(const std::string& from, std::vector<std::string>& names) {
  const std::string shown = from == "-" ? "standard input" : "'" + from + "'";
  int fd = 0;
  if (from != "-") {
    do {
      fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      Say("cannot open " + shown + ": " + std::strerror(errno));
      return false;
    }
  }
  std::string all;
  char buf[64 * 1024];
  int err = 0;
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) err = errno;
    if (r <= 0) break;
    all.append(buf, static_cast<std::size_t>(r));
  }
  if (fd != 0) ::close(fd);
  if (err != 0) {
    Say("cannot read " + shown + ": " + std::strerror(err));
    return false;
  }
  // Every name ends in a NUL; a last one without it counts too, as GNU tools take it.
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (end == start) {
      Say(shown + ": empty file name in the list (entry " + std::to_string(names.size() + 1) +
          "); nothing written");
      return false;
    }
    names.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return true;
}

// The last component of `path`, trailing slashes aside; empty when it has none.
std::string_view BaseName(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Each name's output in `dir`. Refuses the whole batch, before anything is written, when a
// name has none or when two names would be written to the same one: the second would
// silently replace the first.
bool PlanOutputs(const std::string& dir, const std::vector<std::string>& names,
                 std::vector<StripRequest>& plan, bool force) {
  std::string prefix = dir;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix != "/") prefix += '/';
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
    const auto [at, fresh] = first_of.emplace(base, i);
    if (!fresh) {
      Say(Named(names[at->second], false) + " and " + Named(name, false) +
          " would both be written to " + Named(plan[i].output, true) + "; nothing written");
      ok = false;
    }
  }
  return ok;
}

// What the workers hand to the printer: each file's outcome, under its index. The printer
// looks in on its own every tick of the progress line and is woken only when the last file
// is done, so that quick files cost no wake-up each.
struct Board {
  explicit Board(std::size_t n) : outcomes(n), done(n) {}
  std::vector<StripOutcome> outcomes;  // outcomes[i] is the printer's once done[i] is set
  std::vector<std::atomic<bool>> done;
  std::atomic<std::size_t> done_count{0};
  std::atomic<std::uint64_t> done_bytes{0};
  std::mutex mutex;
  std::condition_variable all_done;
};

// Takes the next file until none is left; `files` is this worker's alone.
void Work(const std::vector<StripRequest>& plan, std::atomic<std::size_t>& next,
          PosixFileSystem& files, Board& board) {
  for (;;) {
    const std::size_t i = next.fetch_add(1);
    if (i >= plan.size()) return;
    StripOutcome outcome;
    try {
      outcome = StripFile(plan[i], files);
    } catch (const std::exception& e) {
      outcome.status = kExitFailure;
      outcome.message = Named(plan[i].input, false) + ": " + e.what();
    }
    board.done_bytes += outcome.bytes;
    board.outcomes[i] = std::move(outcome);
    board.done[i].store(true);
    if (++board.done_count == plan.size()) {
      // Taking the lock makes sure the printer is asleep, not between its look and its
      // sleep, when the wake-up comes.
      { const std::lock_guard lock(board.mutex); }
      board.all_done.notify_one();
    }
  }
}

// The line "N of M files, X MB" on standard error, redrawn in place, when it is a terminal.
class Progress {
 public:
  explicit Progress(std::size_t total)
      : total_(total), on_(::isatty(2) == 1), next_draw_(Clock::now() + kProgressEvery) {}

  void Update(std::size_t done, std::uint64_t bytes) {
    if (!on_ || done == drawn_done_ || Clock::now() < next_draw_) return;
    char line[128];
    const int n = std::snprintf(line, sizeof line, "%s: %zu of %zu files, %.1f MB",
                                std::string(kProgram).c_str(), done, total_,
                                static_cast<double>(bytes) / 1e6);
    if (n <= 0) return;
    std::string s = "\r";
    s.append(line, static_cast<std::size_t>(n));
    // Blanks over what a longer line before left.
    if (static_cast<std::size_t>(n) < width_) s.append(width_ - static_cast<std::size_t>(n), ' ');
    width_ = std::max(width_, static_cast<std::size_t>(n));
    std::fwrite(s.data(), 1, s.size(), stderr);
    drawn_done_ = done;
    next_draw_ = Clock::now() + kProgressEvery;
  }

  // Leaves the line empty, the cursor at its start, so that a message or the shell's prompt
  // takes its place.
  void Clear() {
    if (width_ == 0) return;
    std::string s = "\r";
    s.append(width_, ' ');
    s += '\r';
    std::fwrite(s.data(), 1, s.size(), stderr);
    width_ = 0;
    drawn_done_ = static_cast<std::size_t>(-1);
  }

 private:
  std::size_t total_;
  bool on_;
  Clock::time_point next_draw_;
  std::size_t width_ = 0;  // of the line shown; 0: none
  std::size_t drawn_done_ = static_cast<std::size_t>(-1);
};

}  // namespace

int StripBatch(const BatchRequest& request) {
  std::vector<std::string> names;
  if (request.files0_from) {
    if (!ReadNames(*request.files0_from, names)) return kExitFailure;
  } else {
    names = request.files;
  }
  struct stat st;
  const int err = ::stat(request.target_dir.c_str(), &st) != 0 ? errno
                  : S_ISDIR(st.st_mode)                        ? 0
                                                               : ENOTDIR;
  if (err != 0) {
    Say("cannot use target directory " + Named(request.target_dir, true) + ": " +
        std::strerror(err));
    return kExitFailure;
  }
  std::vector<StripRequest> plan;
  if (!PlanOutputs(request.target_dir, names, plan, request.force)) return kExitFailure;
  for (StripRequest& one : plan) one.options = request.options;
  if (plan.empty()) return kExitWritten;

  // No more workers than the signal handler can guard the temporary files of.
  const std::size_t workers =
      std::min<std::size_t>({request.jobs != 0 ? request.jobs : ProcessorsAvailable(), plan.size(),
                             static_cast<std::size_t>(kTempFilesHeld)});
  // Made here, on one thread: a file system holds open files under numbers, so every worker
  // has one of its own. None builds anything for the code page, which was checked at start.
  std::vector<std::unique_ptr<PosixFileSystem>> systems;
  try {
    for (std::size_t k = 0; k < workers; ++k)
      systems.push_back(std::make_unique<PosixFileSystem>());
  } catch (const std::exception& e) {
    Say(std::string("cannot start the workers: ") + e.what());
    return kExitFailure;
  }

  // Each file takes buffers of the file layer (about 0.6 MB) and gives them back. By default
  // glibc hands the top of a thread's heap back to the system each time, with madvise, which
  // stops every other thread for a flush of its address cache; on 16 threads that was the
  // largest cost of a batch of small files. Keep what was freed for the next file instead.
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);

  Board board(plan.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> threads;
  for (std::size_t k = 0; k < workers; ++k) {
    try {
      threads.emplace_back([&, k] { Work(plan, next, *systems[k], board); });
    } catch (const std::system_error&) {
      break;  // as many as the system gives; none: this thread does the work
    }
  }
  if (threads.empty()) Work(plan, next, *systems[0], board);

  // Messages go out in the order of the names, each once every file before it is done.
  Progress progress(plan.size());
  int status = kExitWritten;
  for (std::size_t shown = 0;;) {
    for (; shown < plan.size() && board.done[shown].load(); ++shown) {
      const StripOutcome outcome = std::move(board.outcomes[shown]);
      status = std::max(status, outcome.status);
      if (!outcome.message.empty()) {
        progress.Clear();
        Say(outcome.message);
      }
    }
    if (shown == plan.size()) break;
    progress.Update(board.done_count.load(), board.done_bytes.load());
    std::unique_lock lock(board.mutex);
    board.all_done.wait_for(lock, kProgressEvery,
                            [&] { return board.done_count.load() == plan.size(); });
  }
  progress.Clear();
  return status;
}

}  // namespace tarvelin
