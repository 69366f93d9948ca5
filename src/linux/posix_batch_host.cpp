#include "linux/posix_batch_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "linux/fd.h"
#include "linux/posix_files.h"
#include "linux/processors.h"
#include "linux/save_signals.h"
#include "platform/error.h"

namespace tarvelin {
namespace {

// The reads of the list's descriptor; standard input is not closed.
class FdNames final : public ByteSource {
 public:
  FdNames(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdNames() override {
    if (owned_) ::close(fd_);
  }
  std::size_t Read(char* buf, std::size_t n) override {
    const ssize_t r = RetryOnSignal([&] { return ::read(fd_, buf, n); });
    if (r < 0) throw PlatformError(ErrorNumberFor(errno), std::strerror(errno), errno);
    return static_cast<std::size_t>(r);
  }

 private:
  int fd_;
  bool owned_;
};

// The descriptors open now; a guess where they cannot be counted.
std::size_t OpenDescriptors() {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return 16;
  std::size_t n = 0;
  while (const dirent* e = ::readdir(fds)) n += e->d_name[0] != '.';
  ::closedir(fds);
  return n > 0 ? n - 1 : 0;  // not the listing's own
}

}  // namespace

void PosixBatchHost::Say(std::string_view line) noexcept {
  // Gathered by the system rather than here: a line is said also when memory is gone.
  iovec parts[] = {{const_cast<char*>(program_.data()), program_.size()},
                   {const_cast<char*>(": "), 2},
                   {const_cast<char*>(line.data()), line.size()},
                   {const_cast<char*>("\n"), 1}};
  RetryOnSignal([&] { return ::writev(2, parts, 4); });
}

bool PosixBatchHost::ShowsProgress() { return ::isatty(2) == 1; }

void PosixBatchHost::Draw(std::string_view text) noexcept {
  RetryOnSignal([&] { return ::write(2, text.data(), text.size()); });
}

std::string PosixBatchHost::TargetProblem(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  return S_ISDIR(st.st_mode) ? std::string() : std::strerror(ENOTDIR);
}

std::unique_ptr<ByteSource> PosixBatchHost::OpenList(const std::string& from) {
  if (from == "-") return std::make_unique<FdNames>(0, false);
  const int fd = RetryOnSignal([&] { return ::open(from.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) throw PlatformError(ErrorNumberFor(errno), std::strerror(errno), errno, from);
  return std::make_unique<FdNames>(fd, true);
}

std::size_t PosixBatchHost::LongestPath() { return PATH_MAX - 1; }

unsigned PosixBatchHost::Processors() { return ProcessorsAvailable(); }

std::size_t PosixBatchHost::FreeHandles() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 0;
  // A batch has no use for select(), which alone needs descriptors below 1024.
  if (files.rlim_cur < files.rlim_max && files.rlim_cur < 65536) {
    rlimit raised = files;
    raised.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  const std::size_t limit =
      files.rlim_cur == RLIM_INFINITY ? 131072 : static_cast<std::size_t>(files.rlim_cur);
  const std::size_t open = OpenDescriptors();
  return limit > open ? limit - open : 0;
}

// The kernel doubles the table as descriptors are taken, and with threads running each
// doubling makes every thread that opens a file wait for the old table to be retired
// (measured: bench/README.md, "Measured constants"). The table never shrinks, so the room
// made here stays.
void PosixBatchHost::ReserveHandles(std::size_t count) noexcept {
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

bool PosixBatchHost::GuardTempFiles(std::size_t count) noexcept { return HoldTempFilesUpTo(count); }

std::size_t PosixBatchHost::TempFilesGuarded() { return kTempFilesHeld; }

// Each file takes buffers of the file layer (about 0.6 MB) and gives them back. By default
// glibc hands the top of a thread's heap back to the system each time, with madvise, which
// stops every other thread for a flush of its address cache; on 16 threads that was the
// largest cost of a batch of small files. Keep what was freed for the next file instead.
void PosixBatchHost::KeepFreedMemory() noexcept {
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace tarvelin
