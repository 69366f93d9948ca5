/*
 * Works out how many processors the process may keep busy: the affinity mask gives a count, which
 * a cgroup CPU quota can only lower. CountProcessorsAvailable reads the process's cgroup list,
 * CgroupCpuQuota turns its lines into folders under the possible mounts, and TightestUp climbs
 * from each folder to its mount's top, keeping the smallest quota. A file that is absent reads as
 * empty text and parses to no quota, so a mount that does not exist drops out without an error.
 */
#include "linux/processors.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "linux/fd.h"

namespace tarvelin {
namespace {

// A small file of /proc or /sys, whole; empty where it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  const Fd fd(RetryOnSignal([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd.valid()) return {};
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = RetryOnSignal([&] { return ::read(fd.get(), buf, sizeof buf); });
    // The size is tested before the append, so a longer file comes back cut, not refused; a read
    // error discards what was already read.
    if (n <= 0 || text.size() > 65536) return n < 0 ? std::string() : text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// The leading decimal number of `s` after blanks; none unless one is there.
std::optional<long long> Number(std::string_view& s) {
  // Blanks and number are taken off the caller's view, so that a second call reads the next
  // number.
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  long long v = 0;
  const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (err != std::errc()) return std::nullopt;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return v;
}

// A quota of 150000 over a period of 100000 gives 1.5. Zero or less in either counts as no limit,
// which covers v1's -1 and keeps the division from a zero period.
std::optional<double> Ratio(std::optional<long long> quota, std::optional<long long> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

// None means unlimited here, not zero, so the other side wins.
std::optional<double> Tighter(std::optional<double> a, std::optional<double> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// The tightest quota of the cgroup `path` under `top` and of each cgroup above it, `read`
// giving that of one cgroup's folder.
template <typename Read>
std::optional<double> TightestUp(const std::string& top, std::string_view path, Read read) {
  std::optional<double> tightest;
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // For "/a/b" this reads top/a/b, top/a, then top itself; a bare "/" is already stripped to
    // empty and reads top once.
    tightest = Tighter(tightest, read(top + std::string(path)));
    if (path.empty()) return tightest;
    const std::size_t slash = path.rfind('/');
    path = path.substr(0, slash == std::string_view::npos ? 0 : slash);
  }
}

// Whether the comma-separated list `controllers` names `name`.
bool Names(std::string_view controllers, std::string_view name) {
  for (;;) {
    const std::size_t comma = controllers.find(',');
    // Whole entries are compared, so "cpuset" and "cpuacct" do not pass for "cpu".
    if (controllers.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) return false;
    controllers.remove_prefix(comma + 1);
  }
}

unsigned AffinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    if (const int n = CPU_COUNT(&set); n > 0) return static_cast<unsigned>(n);
  }
  // Reached when the mask cannot be had, for one where the kernel's is larger than cpu_set_t.
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace

std::optional<double> CpuMaxQuota(std::string_view cpu_max) {
  while (!cpu_max.empty() && cpu_max.front() == ' ') cpu_max.remove_prefix(1);
  if (cpu_max.starts_with("max")) return std::nullopt;
  // Read in a statement of its own: both calls advance the same view, and the order in which
  // arguments are evaluated is not fixed.
  const std::optional<long long> quota = Number(cpu_max);
  return Ratio(quota, Number(cpu_max));
}

std::optional<double> CfsQuota(std::string_view quota_us, std::string_view period_us) {
  return Ratio(Number(quota_us), Number(period_us));
}

std::optional<double> CgroupCpuQuota(std::string_view self_cgroup, const std::string& root) {
  std::optional<double> tightest;
  // Lines of "ID:CONTROLLERS:PATH"; cgroup v2's is "0::PATH".
  while (!self_cgroup.empty()) {
    const std::size_t end = self_cgroup.find('\n');
    std::string_view line = self_cgroup.substr(0, end);
    self_cgroup.remove_prefix(end == std::string_view::npos ? self_cgroup.size() : end + 1);
    const std::size_t first = line.find(':');
    // Only the first two colons split the line, so a path may contain more.
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) {
      for (const std::string& top : {root, root + "/unified"}) {
        tightest = Tighter(tightest, TightestUp(top, path, [](const std::string& dir) {
                             return CpuMaxQuota(ReadSmallFile(dir + "/cpu.max"));
                           }));
      }
    } else if (Names(controllers, "cpu")) {
      // The cpu controller may be mounted alone or together with cpuacct, in either order of
      // names.
      for (const char* mount : {"/cpu", "/cpu,cpuacct", "/cpuacct,cpu"}) {
        tightest = Tighter(tightest, TightestUp(root + mount, path, [](const std::string& dir) {
                             return CfsQuota(ReadSmallFile(dir + "/cpu.cfs_quota_us"),
                                             ReadSmallFile(dir + "/cpu.cfs_period_us"));
                           }));
      }
    }
  }
  return tightest;
}

unsigned CountProcessorsAvailable() {
  unsigned n = AffinityCount();
  if (const std::optional<double> quota =
          CgroupCpuQuota(ReadSmallFile("/proc/self/cgroup"), "/sys/fs/cgroup")) {
    // A quota of 1.5 processors keeps two busy part of the time: two.
    const double whole = std::max(1.0, std::ceil(*quota));
    // Compared as doubles, so a huge quota is never cast to unsigned. With 8 processors, 1.5 gives
    // 2, while 12 leaves 8.
    if (whole < n) n = static_cast<unsigned>(whole);
  }
  return n;
}

unsigned ProcessorsAvailable() {
  // Threads that call first together still count once; a mask or quota changed later goes unseen
  // here.
  static const unsigned n = CountProcessorsAvailable();
  return n;
}

}  // namespace tarvelin
