#pragma once

// The processors that this process may keep busy at once: those of its affinity mask, fewer
// where its cgroup's CPU quota allows less time (a container limited to two processors' time
// on a larger machine counts two). The batch's default number of workers, the conversion's
// parts and the prefaulter's threads follow it, so that none oversubscribes a container.

#include <optional>
#include <string>
#include <string_view>

namespace tarvelin {

// The count, at least 1; counted at the first call, which the later ones return.
unsigned ProcessorsAvailable();
// Counted now.
unsigned CountProcessorsAvailable();

// The processors' worth of time that cgroup v2's `cpu.max` ("QUOTA PERIOD", "max PERIOD"
// for none) allows; none where it sets no limit or does not parse.
std::optional<double> CpuMaxQuota(std::string_view cpu_max);
// The same of cgroup v1's `cpu.cfs_quota_us` (-1: none) and `cpu.cfs_period_us`.
std::optional<double> CfsQuota(std::string_view quota_us, std::string_view period_us);
// The tightest quota on the process whose `/proc/self/cgroup` reads `self_cgroup`, with the
// cgroup file systems mounted under `root` (/sys/fs/cgroup): that of its own cgroup and of
// each one above it, in cgroup v2 (at `root`, or `root`/unified beside v1) and in v1's cpu
// controller. A container may see its own cgroup as the root: then the root's files count.
std::optional<double> CgroupCpuQuota(std::string_view self_cgroup, const std::string& root);

}  // namespace tarvelin
