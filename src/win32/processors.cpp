#include "win32/processors.h"

#include <windows.h>

#include <algorithm>
#include <bitset>
#include <cmath>

namespace tarvelin::win32 {

unsigned ProcessorsAvailable() {
  unsigned n = 0;
  DWORD_PTR process = 0, system = 0;
  // Both masks are 0 for a process spread over processor groups: then every active one.
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    n = static_cast<unsigned>(std::bitset<sizeof process * 8>(process).count());
  }
  const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (n == 0) n = all;
  // A hard cap on the job's processor time, in hundredths of a percent of the machine's.
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  constexpr DWORD kCapped =
      JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
  if (::QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                  nullptr) &&
      (rate.ControlFlags & kCapped) == kCapped && all > 0) {
    const double whole = std::ceil(static_cast<double>(rate.CpuRate) * all / 10000.0);
    n = std::min(n, static_cast<unsigned>(std::max(1.0, whole)));
  }
  return std::max(n, 1u);
}

}  // namespace tarvelin::win32
