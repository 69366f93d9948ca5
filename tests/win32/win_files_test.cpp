#include "platform/win32/win_files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/ansi_codec.h"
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
  EXPECT_EQ(AnsiCodec().code_page(), 936u);
}

TEST(CodePageTest, GbkDecodesToItsCharactersAndEveryByteComesBack) {
  const AnsiCodec codec(936);
  std::u16string text;
  codec.Decode("\xD6\xD0\xCE\xC4;\xCB\xB5", text);
  EXPECT_EQ(text, u"中文;说");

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
  std::u16string decoded;
  codec.Decode(all, decoded);
  std::string back;
  ASSERT_TRUE(codec.Encode(decoded, back));
  EXPECT_TRUE(back == all);

  std::string none;
  EXPECT_FALSE(codec.Encode(u"ab\u0E01c", none));  // Thai has no code in GBK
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

struct DeviceCase {
  const char16_t* path;
  bool device;
};

TEST(DeviceNamesTest, ReservedNamesInAnyFolderWithAnyExtensionAndDevicePaths) {
  const DeviceCase cases[] = {
      {u"COM1", true},
      {u"aux", true},
      {u"CON", true},
      {u"PRN.txt", true},
      {u"nul.asm", true},
      {u"C:\\work\\nul.asm", true},
      {u"Z:/tmp/Lpt9.a.b", true},
      {u"com3 .asm", true},
      {u"nul:", true},
      {u"C:nul", true},
      {u"CONIN$", true},
      {u"conout$.log", true},
      {u"\\\\.\\NUL", true},
      {u"\\\\.\\pipe\\x", true},
      {u"//./COM1", true},
      {u"COM10", false},
      {u"COM0", false},
      {u"LPT", false},
      {u"nula.asm", false},
      {u"console.asm", false},
      {u"C:\\nul\\a.asm", false},
      {u"a.nul", false},
      {u"\\\\?\\C:\\x\\a.asm", false},
      {u"", false},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(tarvelin::testing::Utf8(c.path));
    EXPECT_EQ(IsReservedDevicePath(c.path), c.device);
  }
}

TEST(DeviceNamesTest, AreNoFilesToReadOrToWrite) {
  TempDir dir;
  WinFileSystem fs;
  // Each would block on a port or a console, or swallow the text.
  for (const std::u16string& path :
       {std::u16string(u"COM1"), std::u16string(u"AUX"), dir.U("nul.asm"), dir.U("com2.txt"),
        std::u16string(u"\\\\.\\NUL"), std::u16string(u"CONIN$")}) {
    SCOPED_TRACE(tarvelin::testing::Utf8(path));
    EXPECT_EQ(fs.Dir(path), u"");
    EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, path); }), kErrFileNotFound);
    EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, path); }), kErrBadFileNameOrNumber);
  }
  EXPECT_TRUE(Listing(dir).empty());
}

// A folder whose full path is longer than MAX_PATH, with backslashes, as \\?\ needs them.
std::u16string LongFolder(const TempDir& dir, std::size_t at_least) {
  std::u16string path = dir.U("");
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  while (path.size() < at_least) {
    path += std::u16string(60, u'长') + u"\\";
    const std::wstring extended = L"\\\\?\\" + std::wstring(path.begin(), path.end());
    if (!::CreateDirectoryW(extended.c_str(), nullptr)) return {};
  }
  return path;
}

TEST(LongPathTest, FilesBeyondMaxPathAreFoundWrittenReplacedAndRead) {
  TempDir dir;
  const std::u16string folder = LongFolder(dir, 400);
  ASSERT_FALSE(folder.empty());
  const std::u16string path = folder + u"输出.asm";
  ASSERT_GT(path.size(), std::size_t{MAX_PATH});
  WinFileSystem fs;
  EXPECT_EQ(fs.Dir(path), u"");
  fs.OpenOutput(1, path);
  fs.Print(1, u"中\r\n");
  fs.Close(1);
  EXPECT_EQ(fs.Dir(path), u"输出.asm");
  fs.OpenOutput(1, path);  // over the file: through a temporary file beside it
  fs.Print(1, u"新\r\n");
  fs.Close(1);
  EXPECT_EQ(ReadLines(fs, path), std::vector<std::u16string>{u"新"});
  // Nothing but the file stands in its folder.
  const std::wstring pattern = L"\\\\?\\" + std::wstring(folder.begin(), folder.end()) + L"*";
  WIN32_FIND_DATAW f;
  const HANDLE h = ::FindFirstFileW(pattern.c_str(), &f);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int names = 0;
  do names += f.cFileName[0] != L'.';
  while (::FindNextFileW(h, &f));
  ::FindClose(h);
  EXPECT_EQ(names, 1);
}

TEST(LongPathTest, LongPathsReachTheCallsInTheirExtendedForm) {
  // Wine takes long plain paths too; Windows needs \\?\ in front of them.
  const std::u16string name(300, u'a');
  const std::wstring wname(300, L'a');
  EXPECT_EQ(FileCallPath(u"C:\\x\\a.asm"), L"C:\\x\\a.asm");
  EXPECT_EQ(FileCallPath(u"C:/x/" + name), L"\\\\?\\C:\\x\\" + wname);
  EXPECT_EQ(FileCallPath(u"C:\\x\\..\\y\\" + name), L"\\\\?\\C:\\y\\" + wname);
  EXPECT_EQ(FileCallPath(u"\\\\server\\share\\" + name), L"\\\\?\\UNC\\server\\share\\" + wname);
  EXPECT_EQ(FileCallPath(u"\\\\?\\C:\\" + name), L"\\\\?\\C:\\" + wname);
  EXPECT_EQ(NumberOf([&] { FileCallPath(u"C:\\" + std::u16string(32800, u'a')); }),
            kErrBadFileNameOrNumber);
}

TEST(LongPathTest, APathLongerThanAnyWindowsTakesIsAFailureNotACutPath) {
  TempDir dir;
  WinFileSystem fs;
  // Cut to 32,767 units it would name a file in the folder.
  const std::u16string path = dir.U(std::string(40000, 'a'));
  EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, path); }), kErrBadFileNameOrNumber);
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, path); }), kErrBadFileNameOrNumber);
  EXPECT_EQ(NumberOf([&] { fs.Dir(path); }), kErrBadFileNameOrNumber);
  EXPECT_TRUE(Listing(dir).empty());
}

TEST(FilesTest, ANewPathNeverReplacesAFileThatAppearedMeanwhile) {
  TempDir dir;
  WinFileSystem fs;
  fs.OpenOutput(1, dir.U("new.asm"));
  fs.Print(1, u"ours\r\n");
  // Another program creates the file while the text is written: nobody was asked about it.
  tarvelin::testing::WriteBytes(dir / "new.asm", "theirs");
  EXPECT_THROW(fs.Close(1), PlatformError);
  EXPECT_EQ(tarvelin::testing::ReadBytes(dir / "new.asm"), "theirs");
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"new.asm"});
}

}  // namespace
}  // namespace tarvelin::win32
