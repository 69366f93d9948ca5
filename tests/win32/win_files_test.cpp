#include "platform/win32/win_files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "files_contract.h"
#include "platform/win32/win_codec.h"
#include "test_support.h"

namespace tarvelin::win32 {
namespace {

using tarvelin::testing::TempDir;

std::wstring W(const std::string& utf8) {
  const std::u16string u = tarvelin::testing::U16(utf8);
  return std::wstring(u.begin(), u.end());
}

using tarvelin::testing::NumberOf;

struct WinHalf {
  static std::unique_ptr<FileSystem> Gbk() { return std::make_unique<WinFileSystem>(936u); }
};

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

TEST(WinDirTest, HiddenAndSystemFilesAndPatternsAreNoNormalFiles) {
  TempDir dir;
  for (const char* name : {"hidden.asm", "system.asm", "readonly.asm"}) {
    tarvelin::testing::WriteBytes(dir / name, "x");
  }
  ::SetFileAttributesW(W(dir / "hidden.asm").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ::SetFileAttributesW(W(dir / "system.asm").c_str(), FILE_ATTRIBUTE_SYSTEM);
  ::SetFileAttributesW(W(dir / "readonly.asm").c_str(), FILE_ATTRIBUTE_READONLY);
  WinFileSystem fs;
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
  EXPECT_EQ(tarvelin::testing::ListFolder(dir.path()).size(), 4u);
}

TEST(WinFilesTest, ReplacedFileKeepsItsAttributes) {
  TempDir dir;
  tarvelin::testing::WriteBytes(dir / "out.asm", "old");
  ::SetFileAttributesW(W(dir / "out.asm").c_str(), FILE_ATTRIBUTE_ARCHIVE);
  WinFileSystem fs;
  fs.OpenOutput(1, dir.U("out.asm"));
  fs.Print(1, u"x\r\n");
  fs.Close(1);
  EXPECT_EQ(tarvelin::testing::ReadBytes(dir / "out.asm"), "x\r\n");
  EXPECT_NE(::GetFileAttributesW(W(dir / "out.asm").c_str()) & FILE_ATTRIBUTE_ARCHIVE, 0u);
}

}  // namespace
}  // namespace tarvelin::win32

namespace tarvelin::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, FileSystemContract, tarvelin::win32::WinHalf);
}  // namespace tarvelin::testing
