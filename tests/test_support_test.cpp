// The helpers that keep the suite safe wherever it runs: a full disk is only ever a small
// file system of the test's own.

#include "test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <stdexcept>

namespace tarvelin::testing {
namespace {

TEST(TestSupportTest, FillUpRefusesEveryFolderButASmallFileSystemOfItsOwn) {
  TempDir dir;
  ::mkdir((dir / "plain").c_str(), 0755);
  SmallFileSystem small(dir / "small", 256 * 1024);
  const bool mounted = small.mounted();
  // In a child under a file-size limit, so that a FillUp that did write could not fill the
  // real disk before the test fails.
  const int status = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 9;
    for (const std::string& path : {dir / "plain/filler", dir / "filler", dir / "small/x/filler"}) {
      try {
        FillUp(path);
        return 1;
      } catch (const std::logic_error&) {
      }
    }
    // Unmounted, the small file system's folder is a plain folder too.
    if (!mounted) {
      try {
        FillUp(dir / "small/filler");
        return 2;
      } catch (const std::logic_error&) {
      }
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Exists(dir / "plain/filler"));
  EXPECT_FALSE(Exists(dir / "filler"));
  if (!mounted) {
    EXPECT_FALSE(Exists(dir / "small/filler"));
    GTEST_SKIP() << small.why();
  }

  FillUp(dir / "small/filler");
  struct statvfs fs;
  ASSERT_EQ(::statvfs((dir / "small").c_str(), &fs), 0);
  EXPECT_EQ(fs.f_bavail, 0u) << "the small file system has room left";
  EXPECT_LE(ReadBytes(dir / "small/filler").size(), 256u * 1024);
}

}  // namespace
}  // namespace tarvelin::testing
