// The POSIX file layer: the contract of every FileSystem half, then what is POSIX's own
// (dot-names, links, devices, permissions).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files_contract.h"
#include "linux/locale_codec.h"
#include "linux/posix_files.h"
#include "test_support.h"

namespace tarvelin {
namespace {

using testing::NumberOf;
using testing::TempDir;

struct PosixHalf {
  static std::unique_ptr<FileSystem> Gbk() {
    return std::make_unique<PosixFileSystem>();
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
  PosixFileSystem fs;
  fs.OpenOutput(1, dir.U("out.asm"));
  fs.Print(1, "x\r\n");
  fs.Close(1);
  EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), "x\r\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "out.asm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(PosixFilesTest, AFullDeviceIsADiskFull) {
  PosixFileSystem fs;
  fs.OpenOutput(1, u"/dev/full");
  fs.Print(1, "text");
  EXPECT_EQ(NumberOf([&] { fs.Close(1); }), kErrDiskFull);
}

}  // namespace
}  // namespace tarvelin

namespace tarvelin {
namespace {

// The programs run the rule on bytes only under a code page that keeps `;`, CR and LF out of
// its characters: every one that they support does, one that puts them inside is refused.
TEST(CodePageCheckTest, SupportedPagesPassAndOthersAreRefusedWithAReason) {
  for (const char* page : {"UTF-8", "ANSI_X3.4-1968", "GBK", "GB18030", "BIG5", "BIG5-HKSCS",
                           "SHIFT_JIS", "EUC-JP", "EUC-KR", "CP1252", "ISO-8859-1", "KOI8-R"}) {
    SCOPED_TRACE(page);
    EXPECT_NO_THROW(CheckCodePage(page));
  }
  // Two bytes a character, and double bytes after a shift: `;` can be half of one.
  for (const char* page : {"UTF-16LE", "UCS-2", "ISO-2022-JP", "ISO-2022-CN", "NO-SUCH-PAGE"}) {
    SCOPED_TRACE(page);
    try {
      CheckCodePage(page);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(page), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tarvelin
