// The POSIX file layer: the contract of every FileSystem half, then what is POSIX's own
// (dot-names, links, devices, permissions).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files_contract.h"
#include "linux/posix_files.h"
#include "test_support.h"

namespace tarvelin {
namespace {

using testing::NumberOf;
using testing::TempDir;

struct PosixHalf {
  static std::unique_ptr<FileSystem> Gbk() {
    return std::make_unique<PosixFileSystem>(CodecForCharset("GBK"));
  }
};

}  // namespace
}  // namespace tarvelin

namespace tarvelin::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Posix, FileSystemContract, tarvelin::PosixHalf);
}  // namespace tarvelin::testing

namespace tarvelin {
namespace {

TEST(PosixDirTest, DotNamesLinksAndDevices) {
  TempDir dir;
  testing::WriteBytes(dir / "a.asm", "x");
  testing::WriteBytes(dir / ".hidden.asm", "x");
  ::symlink((dir / "a.asm").c_str(), (dir / "link.asm").c_str());
  PosixFileSystem fs;
  EXPECT_EQ(fs.Dir(dir.U("link.asm")), u"link.asm");
  EXPECT_EQ(fs.Dir(dir.U(".hidden.asm")), u"");
  EXPECT_EQ(fs.Dir(dir.U("a.asm/x")), u"");
  EXPECT_EQ(fs.Dir(u"/dev/null"), u"");
  EXPECT_THROW(fs.Dir(u"/tmp/" + std::u16string(5000, u'x')), PlatformError);
}

TEST(PosixFilesTest, FailuresCarryTheNumbersOfPosixReasons) {
  TempDir dir;
  PosixFileSystem fs;
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, dir.U("")); }), kErrPathFileAccess);  // a folder
  EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, dir.U("no/such/folder.asm")); }), kErrFileNotFound);
}

TEST(PosixFilesTest, ReplacedFileKeepsItsPermissions) {
  TempDir dir;
  testing::WriteBytes(dir / "out.asm", "old");
  ::chmod((dir / "out.asm").c_str(), 0640);
  PosixFileSystem fs(CodecForCharset("GBK"));
  fs.OpenOutput(1, dir.U("out.asm"));
  fs.Print(1, u"x\r\n");
  fs.Close(1);
  EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), "x\r\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "out.asm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(PosixFilesTest, AFullDeviceIsADiskFull) {
  PosixFileSystem fs;
  fs.OpenOutput(1, u"/dev/full");
  fs.Print(1, u"text");
  EXPECT_EQ(NumberOf([&] { fs.Close(1); }), kErrDiskFull);
}

}  // namespace
}  // namespace tarvelin
