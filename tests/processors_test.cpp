// The count of the processors available: the affinity mask, and the cgroup's CPU quota read
// from files laid out as the kernel lays them out, in cgroup v2, in v1 and in both at once.

#include "linux/processors.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <cmath>
#include <optional>
#include <string>

#include "test_support.h"

namespace tarvelin::testing {
namespace {

// Checks the count of processors from the inside out. First the parsers get bare strings, then
// CgroupCpuQuota gets a made-up cgroup tree in a temporary folder, and last
// CountProcessorsAvailable runs on the real machine under a narrowed affinity mask. The last test
// reads the machine's own quota first, since that caps the count whatever the mask says.
TEST(ProcessorsTest, QuotaFilesParse) {
  const struct {
    const char* cpu_max;
    std::optional<double> quota;
  } v2[] = {
      {"max 100000\n", std::nullopt},
      {"200000 100000\n", 2.0},
      {"150000 100000", 1.5},
      {"50000 100000\n", 0.5},
      {"", std::nullopt},
      {"100000", std::nullopt},  // no period
      {"0 100000", std::nullopt},
      {"x 100000", std::nullopt},
  };
  for (const auto& c : v2) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.cpu_max)));
    // Compared exactly: the quotas here, such as 150000 / 100000 = 1.5, have exact binary forms.
    EXPECT_EQ(CpuMaxQuota(c.cpu_max), c.quota);
  }
  const struct {
    const char* quota_us;
    const char* period_us;
    std::optional<double> quota;
  } v1[] = {
      {"-1\n", "100000\n", std::nullopt}, {"300000\n", "100000\n", 3.0}, {"25000", "100000", 0.25},
      {"100000", "", std::nullopt},       {"", "", std::nullopt},
  };
  for (const auto& c : v1) {
    SCOPED_TRACE(::testing::Message() << c.quota_us << " / " << c.period_us);
    EXPECT_EQ(CfsQuota(c.quota_us, c.period_us), c.quota);
  }
}

// The tightest limit counts, wherever it stands between the process's own cgroup and the
// root of the mount.
TEST(ProcessorsTest, TheTightestQuotaOnTheWayUpCounts) {
  // Each limit is quota over period. In the case with two v2 files, user/app allows 400000 /
  // 100000 = 4 and user above it 200000 / 100000 = 2, so 2 is expected.
  const struct {
    const char* what;
    const char* self_cgroup;
    std::vector<std::pair<const char*, const char*>> files;  // under the root, and what they hold
    std::optional<double> quota;
  } cases[] = {
      {"v2, none", "0::/user/app\n", {{"user/app/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2, its own", "0::/user/app\n", {{"user/app/cpu.max", "150000 100000\n"}}, 1.5},
      {"v2, the one above is tighter",
       "0::/user/app\n",
       {{"user/app/cpu.max", "400000 100000\n"}, {"user/cpu.max", "200000 100000\n"}},
       2.0},
      {"v2, a container's view: its cgroup is the root",
       "0::/\n",
       {{"cpu.max", "100000 100000\n"}},
       1.0},
      {"v2 beside v1 (unified)", "0::/a\n", {{"unified/a/cpu.max", "300000 100000\n"}}, 3.0},
      {"v1, the cpu controller with cpuacct",
       "2:cpuacct:/\n1:cpu,cpuacct:/job\n",
       {{"cpu,cpuacct/job/cpu.cfs_quota_us", "50000\n"},
        {"cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       0.5},
      {"v1, unlimited",
       "1:cpu:/\n",
       {{"cpu/cpu.cfs_quota_us", "-1\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1, a host path that the container does not see: its root counts",
       "1:cpu:/docker/abc\n",
       {{"cpu/cpu.cfs_quota_us", "200000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       2.0},
      {"v1 and v2 both, the tighter",
       "1:cpu:/\n0::/\n",
       {{"cpu/cpu.cfs_quota_us", "800000\n"},
        {"cpu/cpu.cfs_period_us", "100000\n"},
        {"unified/cpu.max", "250000 100000\n"}},
       2.5},
      {"a controller other than cpu",
       "3:cpuset:/\n",
       {{"cpuset/cpu.cfs_quota_us", "1000\n"}, {"cpuset/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"no cgroup file", "", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that no quota file of an earlier one is found.
    const TempDir root;
    for (const auto& [name, bytes] : c.files) {
      const std::string path = root / name;
      // Makes the parent folders from the top down, starting past the root's own path and its
      // slash. For "user/app/cpu.max" these are user and user/app; no slash follows the last part,
      // so it is left to be the file. A folder made for an earlier file of the case just makes
      // mkdir fail, which does no harm.
      for (std::size_t at = path.find('/', root.path().size() + 1); at != std::string::npos;
           at = path.find('/', at + 1)) {
        ::mkdir(path.substr(0, at).c_str(), 0755);
      }
      WriteBytes(path, bytes);
    }
    EXPECT_EQ(CgroupCpuQuota(c.self_cgroup, root.path()), c.quota);
  }
}

// This thread's affinity narrowed to a few of its processors, and back afterwards.
class Narrowed {
 public:
  // Takes the lowest-numbered processors out of those already allowed, since others might be
  // refused.
  explicit Narrowed(int count) {
    CPU_ZERO(&old_);
    if (::sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &old_)) {
        CPU_SET(cpu, &fewer);
        ++taken;
      }
    }
    // With fewer processors than asked for, the mask is left as it was and done() is false.
    done_ = taken == count && ::sched_setaffinity(0, sizeof fewer, &fewer) == 0;
  }
  ~Narrowed() {
    // Only a mask that was really changed is put back. This happens at the end of each round of
    // the test's loop, so the round for 2 starts from the full mask again.
    if (done_) ::sched_setaffinity(0, sizeof old_, &old_);
  }
  bool done() const { return done_; }

 private:
  cpu_set_t old_;
  bool done_ = false;
};

TEST(ProcessorsTest, FollowsTheAffinityMask) {
  // What a quota on this machine leaves, whatever the mask.
  const std::optional<double> quota =
      CgroupCpuQuota(ReadBytes("/proc/self/cgroup"), "/sys/fs/cgroup");
  // A part of a processor counts as a whole one, and the least is 1: a quota of 1.5 gives 2, and
  // 0.5 gives 1. Without a quota the largest unsigned value stands for no limit.
  const unsigned most = quota ? static_cast<unsigned>(std::max(1.0, std::ceil(*quota))) : ~0u;
  // Taken before any narrowing, as the branch below needs the count under the full mask.
  const unsigned all = CountProcessorsAvailable();
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, most);
  for (const int count : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << count << " processors in the mask");
    const Narrowed narrowed(count);
    if (!narrowed.done()) {
      // Failing to narrow is accepted only where fewer than count processors were available from
      // the start.
      EXPECT_LT(all, static_cast<unsigned>(count)) << "the mask could not be narrowed";
      continue;
    }
    // The smaller of mask and quota wins: with a quota of 0.5, a mask of 2 still gives 1.
    EXPECT_EQ(CountProcessorsAvailable(), std::min<unsigned>(count, most));
  }
}

}  // namespace
}  // namespace tarvelin::testing
