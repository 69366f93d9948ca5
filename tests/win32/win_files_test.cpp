#include "platform/win32/win_files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/win_codec.h"
#include "test_support.h"

namespace tarvelin::win32 {
namespace {

using tarvelin::testing::TempDir;

std::wstring W(const std::string& utf8) {
  const std::u16string u = tarvelin::testing::U16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::vector<std::u16string> ReadLines(FileSystem& fs, const std::u16string& path) {
  std::vector<std::u16string> lines;
  fs.OpenInput(1, path);
  while (!fs.Eof(1)) lines.emplace_back(fs.LineInput(1));
  fs.Close(1);
  return lines;
}

template <typename F>
int NumberOf(F&& f) {
  try {
    f();
  } catch (const PlatformError& e) {
    return e.number();
  }
  return 0;
}

// Names in a folder, to see that no temporary file stays behind.
std::vector<std::string> Listing(const TempDir& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW f;
  const HANDLE h = ::FindFirstFileW(W(dir / "*").c_str(), &f);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring n = f.cFileName;
    if (n != L"." && n != L"..") {
      names.push_back(tarvelin::testing::Utf8(std::u16string(n.begin(), n.end())));
    }
  } while (::FindNextFileW(h, &f));
  ::FindClose(h);
  return names;
}

TEST(CodePageTest, TheRunIsInTheUsersCodePage) {
  // The users' Windows: Simplified Chinese, ANSI code page 936.
  EXPECT_EQ(::GetACP(), 936u);
  EXPECT_EQ(CodePageNumber(), 936u);
}

TEST(CodePageTest, GbkDecodesToItsCharactersAndEveryByteComesBack) {
  const auto codec = CodecForCodePage(936);
  EXPECT_EQ(codec->DecodeAll("\xD6\xD0\xCE\xC4;\xCB\xB5"), u"中文;说");

  // Every single byte, every pair of bytes, and a lead byte cut off at the end.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (int b = 0x80; b < 256; ++b) {
    for (int c = 0; c < 256; ++c) {
      all.push_back(static_cast<char>(b));
      all.push_back(static_cast<char>(c));
    }
  }
  all.push_back('\x81');
  std::string back;
  ASSERT_TRUE(codec->EncodeAll(codec->DecodeAll(all), back));
  EXPECT_TRUE(back == all);

  std::string none;
  EXPECT_FALSE(codec->EncodeAll(u"ab\u0E01c", none));  // Thai has no code in GBK
  EXPECT_EQ(none, "ab");
}

struct LinesCase {
  const char* name;
  std::string bytes;
  std::vector<std::u16string> lines;
};

class LineEndsTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(LineEndsTest, SplitsAtCrLfCrAndLf) {
  TempDir dir;
  tarvelin::testing::WriteBytes(dir / "in.asm", GetParam().bytes);
  WinFileSystem fs;
  EXPECT_EQ(ReadLines(fs, dir.U("in.asm")), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LineEndsTest,
    ::testing::Values(LinesCase{"Empty", "", {}}, LinesCase{"CrLfAlone", "\r\n", {u""}},
                      LinesCase{"NoTerminator", "a\r\nb", {u"a", u"b"}},
                      LinesCase{"Mixed", "x\ry\nz\r\n", {u"x", u"y", u"z"}},
                      LinesCase{"LfCrIsTwoEnds", "a\n\rb", {u"a", u"", u"b"}},
                      LinesCase{"Gbk", "\xCA\xFD\xBE\xDD db 1 ;\xCB\xB5\r\n", {u"数据 db 1 ;说"}},
                      LinesCase{"CutLeadByte", "a\x81\r\n\x81", {u"a\xDC81", u"\xDC81"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(LineEndsTest, CrLfAndCharactersSplitAcrossBlocksStayWhole) {
  TempDir dir;
  const std::size_t block = WinFileSystem::kBlock;
  // CR ends one block and its LF opens the next; a GBK pair straddles the next boundary.
  std::string bytes(block - 1, 'a');
  bytes += "\r\n";
  bytes.resize(2 * block - 1, 'b');
  bytes += "\xD6\xD0;c";
  tarvelin::testing::WriteBytes(dir / "big.asm", bytes);
  WinFileSystem fs;
  const auto lines = ReadLines(fs, dir.U("big.asm"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::u16string(block - 1, u'a'));
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), u"中;c");
}

TEST(DirTest, FindsNormalFilesOnly) {
  TempDir dir;
  for (const char* name : {"a.asm", "hidden.asm", "system.asm", "readonly.asm", "中文.asm"}) {
    tarvelin::testing::WriteBytes(dir / name, "x");
  }
  ::SetFileAttributesW(W(dir / "hidden.asm").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ::SetFileAttributesW(W(dir / "system.asm").c_str(), FILE_ATTRIBUTE_SYSTEM);
  ::SetFileAttributesW(W(dir / "readonly.asm").c_str(), FILE_ATTRIBUTE_READONLY);
  ::CreateDirectoryW(W(dir / "folder").c_str(), nullptr);
  WinFileSystem fs;
  EXPECT_EQ(fs.Dir(dir.U("a.asm")), u"a.asm");
  EXPECT_EQ(fs.Dir(dir.U("中文.asm")), u"中文.asm");
  EXPECT_EQ(fs.Dir(dir.U("readonly.asm")), u"readonly.asm");
  EXPECT_EQ(fs.Dir(dir.U("hidden.asm")), u"");
  EXPECT_EQ(fs.Dir(dir.U("system.asm")), u"");
  EXPECT_EQ(fs.Dir(dir.U("folder")), u"");
  EXPECT_EQ(fs.Dir(dir.U("missing.asm")), u"");
  EXPECT_EQ(fs.Dir(dir.U("no/such/folder.asm")), u"");
  EXPECT_EQ(fs.Dir(dir.U("*.asm")), u"");  // a pattern names no file
  EXPECT_EQ(fs.Dir(u""), u"");
}

TEST(FilesTest, FailuresCarryNumbersAndLeaveNothingOpen) {
  TempDir dir;
  WinFileSystem fs;
  tarvelin::testing::WriteBytes(dir / "a", "x");
  const int before = tarvelin::testing::OpenFdCount();
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, dir.U("missing")); }), kErrFileNotFound);
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, dir.U("no/such/file")); }), kErrPathNotFound);
  EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, dir.U("no/such/folder.asm")); }), kErrPathNotFound);
  EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, u""); }), kErrPathNotFound);
  EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, dir.U("")); }), kErrPathFileAccess);  // a folder
  EXPECT_EQ(NumberOf([&] { fs.Close(1); }), kErrBadFileNameOrNumber);
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(0, dir.U("a")); }), kErrBadFileNameOrNumber);

  fs.OpenInput(1, dir.U("a"));
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, dir.U("a")); }), kErrFileAlreadyOpen);
  EXPECT_EQ(NumberOf([&] { fs.Print(1, u"x"); }), kErrBadFileMode);
  EXPECT_EQ(fs.Lof(1), 1u);
  EXPECT_EQ(fs.LineInput(1), u"x");
  EXPECT_EQ(NumberOf([&] { fs.LineInput(1); }), kErrInputPastEnd);
  fs.Close(1);
  EXPECT_EQ(tarvelin::testing::OpenFdCount(), before);
}

TEST(FilesTest, RefusedFilesKeepTheirContent) {
  TempDir dir;
  WinFileSystem fs;
  for (const char* name : {"locked.asm", "hidden.asm", "system.asm", "readonly.asm"}) {
    tarvelin::testing::WriteBytes(dir / name, "old");
  }
  ::SetFileAttributesW(W(dir / "hidden.asm").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ::SetFileAttributesW(W(dir / "system.asm").c_str(), FILE_ATTRIBUTE_SYSTEM);
  ::SetFileAttributesW(W(dir / "readonly.asm").c_str(), FILE_ATTRIBUTE_READONLY);
  // Another program holds this one open and shares it with nobody.
  const HANDLE lock = ::CreateFileW(W(dir / "locked.asm").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, dir.U("locked.asm")); }), kErrPermissionDenied);
  for (const char* name : {"locked.asm", "hidden.asm", "system.asm", "readonly.asm"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, dir.U(name)); }), kErrPermissionDenied);
  }
  ::CloseHandle(lock);
  for (const char* name : {"hidden.asm", "system.asm", "readonly.asm"}) {
    ::SetFileAttributesW(W(dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  for (const char* name : {"locked.asm", "hidden.asm", "system.asm", "readonly.asm"}) {
    EXPECT_EQ(tarvelin::testing::ReadBytes(dir / name), "old") << name;
  }
  EXPECT_EQ(Listing(dir).size(), 4u);
}

TEST(FilesTest, OutputReplacesOnlyAtCloseAndKeepsAttributes) {
  TempDir dir;
  tarvelin::testing::WriteBytes(dir / "out.asm", "old");
  ::SetFileAttributesW(W(dir / "out.asm").c_str(), FILE_ATTRIBUTE_ARCHIVE);
  WinFileSystem fs;
  fs.OpenOutput(1, dir.U("out.asm"));
  fs.Print(1, u"");
  fs.Print(1, u"中\xDC80\r\n");
  EXPECT_EQ(tarvelin::testing::ReadBytes(dir / "out.asm"), "old");
  fs.Close(1);
  EXPECT_EQ(tarvelin::testing::ReadBytes(dir / "out.asm"), "\xD6\xD0\x80\r\n");
  EXPECT_NE(::GetFileAttributesW(W(dir / "out.asm").c_str()) & FILE_ATTRIBUTE_ARCHIVE, 0u);

  fs.OpenOutput(1, dir.U("新.asm"));
  fs.Print(1, u"x");
  EXPECT_FALSE(tarvelin::testing::Exists(dir / "新.asm"));
  fs.Close(1);
  EXPECT_EQ(tarvelin::testing::ReadBytes(dir / "新.asm"), "x");
  EXPECT_EQ(Listing(dir).size(), 2u);
}

TEST(FilesTest, FailedWriteLeavesTargetAndNoTemporaryFile) {
  TempDir dir;
  WinFileSystem fs;
  tarvelin::testing::WriteBytes(dir / "out.asm", "old");
  fs.OpenOutput(1, dir.U("out.asm"));
  EXPECT_EQ(NumberOf([&] { fs.Print(1, u"a\u0E01"); }), kErrBadFileNameOrNumber);
  EXPECT_THROW(fs.Close(1), PlatformError);
  EXPECT_EQ(tarvelin::testing::ReadBytes(dir / "out.asm"), "old");
  EXPECT_EQ(NumberOf([&] { fs.Close(1); }), kErrBadFileNameOrNumber);  // it is closed

  fs.OpenOutput(1, dir.U("new.asm"));
  EXPECT_THROW(fs.Print(1, u"\u0E01"), PlatformError);
  EXPECT_THROW(fs.Close(1), PlatformError);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"out.asm"});
}

}  // namespace
}  // namespace tarvelin::win32
