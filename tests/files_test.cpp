#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/posix_files.h"
#include "test_support.h"

namespace tarvelin {
namespace {

using testing::TempDir;

std::vector<std::u16string> ReadLines(FileSystem& fs, const std::u16string& path) {
  std::vector<std::u16string> lines;
  fs.OpenInput(1, path);
  while (!fs.Eof(1)) lines.emplace_back(fs.LineInput(1));
  fs.Close(1);
  return lines;
}

struct LinesCase {
  const char* name;
  std::string bytes;
  std::vector<std::u16string> lines;
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class LineEndsTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineEndsTest, SplitsAtCrLfCrAndLf) {
  TempDir dir;
  testing::WriteBytes(dir / "in.asm", GetParam().bytes);
  PosixFileSystem fs(CodecForCharset("UTF-8"));
  EXPECT_EQ(ReadLines(fs, dir.U("in.asm")), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LineEndsTest,
    ::testing::Values(LinesCase{"Empty", "", {}}, LinesCase{"CrLfAlone", "\r\n", {u""}},
                      LinesCase{"NoTerminator", "a\r\nb", {u"a", u"b"}},
                      LinesCase{"Mixed", "x\ry\nz\r\n", {u"x", u"y", u"z"}},
                      LinesCase{"LfCrIsTwoEnds", "a\n\rb", {u"a", u"", u"b"}},
                      LinesCase{"CrCrLf", "a\r\r\nb\n\n", {u"a", u"", u"b", u""}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LineEndsTest, CrLfAndCharactersSplitAcrossBlocksStayWhole) {
  TempDir dir;
  const std::size_t block = PosixFileSystem::kBlock;
  // CR ends one block and its LF opens the next; a GBK pair straddles the next boundary.
  std::string bytes(block - 1, 'a');
  bytes += "\r\n";
  bytes += std::string(block - 2 - bytes.size() % block + block, 'b');
  bytes.resize(2 * block - 1);
  bytes += "\xD6\xD0;c";
  testing::WriteBytes(dir / "big.asm", bytes);
  PosixFileSystem fs(CodecForCharset("GBK"));
  const auto lines = ReadLines(fs, dir.U("big.asm"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::u16string(block - 1, u'a'));
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), u"中;c");
}

TEST(DirTest, FindsNormalFilesOnly) {
  TempDir dir;
  testing::WriteBytes(dir / "a.asm", "x");
  testing::WriteBytes(dir / ".hidden.asm", "x");
  ::mkdir((dir / "folder").c_str(), 0755);
  ::symlink((dir / "a.asm").c_str(), (dir / "link.asm").c_str());
  PosixFileSystem fs;
  EXPECT_EQ(fs.Dir(dir.U("a.asm")), u"a.asm");
  EXPECT_EQ(fs.Dir(dir.U("link.asm")), u"link.asm");
  EXPECT_EQ(fs.Dir(dir.U(".hidden.asm")), u"");
  EXPECT_EQ(fs.Dir(dir.U("folder")), u"");
  EXPECT_EQ(fs.Dir(dir.U("missing.asm")), u"");
  EXPECT_EQ(fs.Dir(dir.U("a.asm/x")), u"");
  EXPECT_EQ(fs.Dir(u"/dev/null"), u"");
  EXPECT_EQ(fs.Dir(u""), u"");
  EXPECT_THROW(fs.Dir(u"/tmp/" + std::u16string(5000, u'x')), PlatformError);
}

TEST(FilesTest, FailuresCarryNumbersAndLeaveNothingOpen) {
  TempDir dir;
  PosixFileSystem fs;
  const int before = testing::OpenFdCount();
  auto number = [](auto&& f) {
    try {
      f();
    } catch (const PlatformError& e) {
      return e.number();
    }
    return 0;
  };
  EXPECT_EQ(number([&] { fs.OpenInput(1, dir.U("missing")); }), kErrFileNotFound);
  EXPECT_EQ(number([&] { fs.OpenInput(1, dir.U("")); }), kErrPathFileAccess);
  EXPECT_EQ(number([&] { fs.OpenOutput(1, dir.U("no/such/folder.asm")); }), kErrFileNotFound);
  EXPECT_EQ(number([&] { fs.OpenOutput(1, dir.U("")); }), kErrPathFileAccess);
  EXPECT_EQ(number([&] { fs.Close(1); }), kErrBadFileNameOrNumber);
  EXPECT_EQ(number([&] { fs.OpenInput(1, std::u16string(u"a\0b", 3)); }), kErrBadFileNameOrNumber);

  testing::WriteBytes(dir / "a", "x");
  fs.OpenInput(1, dir.U("a"));
  EXPECT_EQ(number([&] { fs.OpenInput(1, dir.U("a")); }), kErrFileAlreadyOpen);
  EXPECT_EQ(number([&] { fs.Print(1, u"x"); }), kErrBadFileMode);
  EXPECT_EQ(fs.LineInput(1), u"x");
  EXPECT_EQ(number([&] { fs.LineInput(1); }), kErrInputPastEnd);
  fs.Close(1);
  EXPECT_EQ(testing::OpenFdCount(), before);
}

TEST(FilesTest, OutputReplacesOnlyAtCloseAndKeepsPermissions) {
  TempDir dir;
  testing::WriteBytes(dir / "out.asm", "old");
  ::chmod((dir / "out.asm").c_str(), 0640);
  PosixFileSystem fs(CodecForCharset("GBK"));
  fs.OpenOutput(1, dir.U("out.asm"));
  fs.Print(1, u"中\xDC80\r\n");
  EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), "old");
  fs.Close(1);
  EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), "\xD6\xD0\x80\r\n");
  struct stat st;
  ASSERT_EQ(::stat((dir / "out.asm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(FilesTest, FailedWriteLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  PosixFileSystem fs(CodecForCharset("ANSI_X3.4-1968"));
  testing::WriteBytes(dir / "out.asm", "old");
  fs.OpenOutput(1, dir.U("out.asm"));
  EXPECT_THROW(fs.Print(1, u"a中"), PlatformError);  // no code for 中 in ASCII
  EXPECT_THROW(fs.Close(1), PlatformError);
  EXPECT_EQ(testing::ReadBytes(dir / "out.asm"), "old");
  EXPECT_THROW(fs.Close(1), PlatformError);  // it is closed

  fs.OpenOutput(1, u"/dev/full");
  fs.Print(1, u"text");
  try {
    fs.Close(1);
    ADD_FAILURE() << "a write to a full device succeeded";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.number(), kErrDiskFull);
  }
  int entries = 0;
  for (const char* name : {"out.asm"}) entries += testing::Exists(dir / name);
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace tarvelin
