/*
 * Tests the Windows file system against real files in a temporary folder: the code page it works
 * in, the files it finds or refuses, the numbers its failures carry, device names, and paths
 * beyond MAX_PATH. A test sets the scene with direct Win32 calls or the test helpers, drives
 * WinFileSystem through OpenOutput, Print and Close on channel 1, and then looks at the disk.
 * Hidden, system and read-only attributes are set back to normal before a test ends.
 */
#include "win32/win_files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "files_contract.h"
#include "test_support.h"
#include "win32/win_codec.h"

namespace tarvelin::win32 {
namespace {

using tarvelin::testing::TempDir;

std::wstring W(const std::string& utf8) {
  const std::u16string u = tarvelin::testing::U16(utf8);
  return std::wstring(u.begin(), u.end());
}

using tarvelin::testing::NumberOf;

// What FileSystemContract is instantiated with below. 936 is passed in, so the file system under
// the contract does not hang on the machine's ANSI code page.
struct WinHalf {
  static std::unique_ptr<FileSystem> Gbk() { return std::make_unique<WinFileSystem>(936u); }
};

TEST(CodePageTest, TheRunIsInTheUsersCodePage) {
  // The users' Windows: Simplified Chinese, ANSI code page 936.
  EXPECT_EQ(::GetACP(), 936u);
  EXPECT_EQ(CodePageNumber(), 936u);
}

// The rule runs on the file's bytes: the ANSI code pages keep ';', CR and LF apart, and a
// code page of two-byte units, in which ';' is half a character, is refused.
TEST(CodePageTest, AnsiCodePagesPassAndOthersAreRefused) {
  // 0 stands for the system's own ANSI code page. In 932, 936, 949 and 950 a second byte is 0x40
  // or above, and in UTF-8 (65001) the bytes of a longer character are 0x80 or above, so none of
  // them can be taken for ';', CR or LF.
  for (const unsigned cp : {0u, 936u, 932u, 950u, 949u, 1252u, 65001u}) {
    SCOPED_TRACE(cp);
    EXPECT_NO_THROW(CheckCodePage(cp));
    EXPECT_NO_THROW(WinFileSystem{cp});
  }
  // 1200 is UTF-16, where ';' is the two bytes 3B 00; the check and the constructor both have to
  // refuse it.
  EXPECT_THROW(CheckCodePage(1200), std::runtime_error);
  EXPECT_THROW(WinFileSystem{1200}, std::runtime_error);
}

TEST(WinDirTest, HiddenAndSystemFilesAndPatternsAreNoNormalFiles) {
  TempDir dir;
  for (const char* name : {"hidden.asm", "system.asm", "readonly.asm"}) {
    tarvelin::testing::WriteBytes(dir / name, "x");
  }
  ::SetFileAttributesW(W(dir / "hidden.asm").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ::SetFileAttributesW(W(dir / "system.asm").c_str(), FILE_ATTRIBUTE_SYSTEM);
  ::SetFileAttributesW(W(dir / "readonly.asm").c_str(), FILE_ATTRIBUTE_READONLY);
  WinFileSystem fs;
  // Dir answers with the bare name, or with an empty string where no normal file is; read-only
  // alone does not hide a file.
  EXPECT_EQ(fs.Dir(dir.U("readonly.asm")), u"readonly.asm");
  EXPECT_EQ(fs.Dir(dir.U("hidden.asm")), u"");
  EXPECT_EQ(fs.Dir(dir.U("system.asm")), u"");
  EXPECT_EQ(fs.Dir(dir.U("*.asm")), u"");  // a pattern names no file
  for (const char* name : {"hidden.asm", "system.asm", "readonly.asm"}) {
    ::SetFileAttributesW(W(dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(WinFilesTest, FailuresCarryTheNumbersOfWindowsReasons) {
  TempDir dir;
  WinFileSystem fs;
  // The folder is what is missing here, so the number is that of a path and not of a file.
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, dir.U("no/such/file")); }), kErrPathNotFound);
  EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, dir.U("no/such/folder.asm")); }), kErrPathNotFound);
  EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, u""); }), kErrPathNotFound);
}

TEST(WinFilesTest, RefusedFilesKeepTheirContent) {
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
  // Share mode 0 on the lock refuses a second open even for reading, and that must come out as
  // permission denied.
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, dir.U("locked.asm")); }), kErrPermissionDenied);
  for (const char* name : {"locked.asm", "hidden.asm", "system.asm", "readonly.asm"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, dir.U(name)); }), kErrPermissionDenied);
  }
  ::CloseHandle(lock);
  for (const char* name : {"hidden.asm", "system.asm", "readonly.asm"}) {
    ::SetFileAttributesW(W(dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // Read only now that the lock is closed, as its share mode would refuse this read too.
  for (const char* name : {"locked.asm", "hidden.asm", "system.asm", "readonly.asm"}) {
    EXPECT_EQ(tarvelin::testing::ReadBytes(dir / name), "old") << name;
  }
  // Four entries, the files made above: a refused OpenOutput leaves no temporary file behind.
  EXPECT_EQ(tarvelin::testing::ListFolder(dir.path()).size(), 4u);
}

TEST(WinFilesTest, ReplacedFileKeepsItsAttributes) {
  TempDir dir;
  tarvelin::testing::WriteBytes(dir / "out.asm", "old");
  ::SetFileAttributesW(W(dir / "out.asm").c_str(), FILE_ATTRIBUTE_ARCHIVE);
  WinFileSystem fs;
  fs.OpenOutput(1, dir.U("out.asm"));
  fs.Print(1, "x\r\n");
  fs.Close(1);
  EXPECT_EQ(tarvelin::testing::ReadBytes(dir / "out.asm"), "x\r\n");
  EXPECT_NE(::GetFileAttributesW(W(dir / "out.asm").c_str()) & FILE_ATTRIBUTE_ARCHIVE, 0u);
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
      {u"COM\u00B9", true},
      {u"c:\\x\\lpt\u00B3.asm", true},
      {u"\\\\?\\COM1", true},
      {u"\\\\?\\C:", true},
      {u"\\\\?\\GLOBALROOT\\Device\\Null", true},
      {u"\\\\?\\pipe\\x", true},
      {u"\\\\?\\C:\\", false},
      {u"\\\\?\\unc\\server\\share\\a.asm", false},
      {u"\\\\?\\Volume{0b1c}\\src\\a.asm", false},
      {u"\\\\?\\UNC\\server\\share\\nul.asm", true},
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
    // The number depends on the direction: a device is a missing file to a reader and a bad name
    // to a writer.
    EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, path); }), kErrFileNotFound);
    EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, path); }), kErrBadFileNameOrNumber);
  }
  EXPECT_TRUE(tarvelin::testing::ListFolder(dir.path()).empty());
}

// A folder whose full path is longer than MAX_PATH, with backslashes, as \\?\ needs them.
std::u16string LongFolder(const TempDir& dir, std::size_t at_least) {
  // Names are added straight to this path, so it has to end in a separator.
  std::u16string path = dir.U("");
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  // Each round adds 61 units, so a path of 40 units passes 400 after six rounds, at 406.
  // CreateDirectoryW makes one level at a time, hence a call in each round.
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
  fs.Print(1, "\xD6\xD0\r\n");
  fs.Close(1);
  EXPECT_EQ(fs.Dir(path), u"输出.asm");
  fs.OpenOutput(1, path);  // over the file: through a temporary file beside it
  fs.Print(1, "\xD0\xC2\r\n");
  fs.Close(1);
  EXPECT_TRUE(tarvelin::testing::ReadPieces(fs, path).bytes == "\xD0\xC2\r\n");
  // Nothing but the file stands in its folder.
  const std::wstring pattern = L"\\\\?\\" + std::wstring(folder.begin(), folder.end()) + L"*";
  WIN32_FIND_DATAW f;
  const HANDLE h = ::FindFirstFileW(pattern.c_str(), &f);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int names = 0;
  // Adds 0 or 1: the folder's own entries . and .. begin with a dot and count nothing.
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
  // 3 + 32,800 units is over the 32,767 that a Windows path can have.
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
  // Dir fails as well: an empty answer would say that the file is merely not there.
  EXPECT_EQ(NumberOf([&] { fs.Dir(path); }), kErrBadFileNameOrNumber);
  EXPECT_TRUE(tarvelin::testing::ListFolder(dir.path()).empty());
}

}  // namespace
}  // namespace tarvelin::win32

namespace tarvelin::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, FileSystemContract, tarvelin::win32::WinHalf);
}  // namespace tarvelin::testing
