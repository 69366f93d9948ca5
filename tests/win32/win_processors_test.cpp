// The count of the processors available follows the process's affinity mask.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "win32/processors.h"

namespace tarvelin::win32 {
namespace {

TEST(ProcessorsTest, FollowsTheAffinityMask) {
  const unsigned all = ProcessorsAvailable();
  EXPECT_GE(all, 1u);
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
  ASSERT_NE(process, 0u);
  struct Restore {
    DWORD_PTR mask;
    ~Restore() { ::SetProcessAffinityMask(::GetCurrentProcess(), mask); }
  } restore{process};
  // The lowest processors of the mask, one and then two of them.
  DWORD_PTR fewer = 0;
  for (const unsigned count : {1u, 2u}) {
    SCOPED_TRACE(::testing::Message() << count << " processors in the mask");
    const DWORD_PTR rest = process & ~fewer;
    if (rest == 0) break;
    fewer |= rest & (~rest + 1);
    ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), fewer));
    EXPECT_EQ(ProcessorsAvailable(), std::min(count, all));
  }
}

}  // namespace
}  // namespace tarvelin::win32
