// The pieces of the Windows command line below its engine: WTF-8 paths, the words of the
// command line, wildcards and the identity of a file, on the system's own calls.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <getopt.h>

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "test_support.h"
#include "win32/file_identity.h"
#include "win32/wildcards.h"
#include "win32/win_args.h"
#include "win32/wtf8.h"

namespace tarvelin::win32 {
namespace {

using tarvelin::testing::TempDir;
using tarvelin::testing::WriteBytes;

// `dir`'s path with backslashes, as a user types it, and a name in it.
std::string Backslashed(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The path as the wide system calls take it. A wchar_t holds 16 bits here, so the units are copied
// one for one and a lone surrogate survives. Bytes that FromWtf8 refuses fail the running test,
// but the call still returns.
std::wstring W(std::string_view bytes) {
  std::u16string u;
  EXPECT_TRUE(FromWtf8(bytes, u));
  return std::wstring(u.begin(), u.end());
}

// One row serves both directions, so the bytes must be the one form that Wtf8 gives for the units.
struct Wtf8Case {
  std::u16string units;
  std::string bytes;
};

TEST(Wtf8Test, UnitsAndBytesTurnIntoEachOther) {
  // 0xD800 splits into 1101, 100000 and 000000, which gives ED A0 80; 0xDC00 gives ED B0 80 in the
  // same way. In the row with the low half first the two do not form a pair, so each keeps its own
  // three bytes.
  const Wtf8Case cases[] = {
      {u"src\\a.asm", "src\\a.asm"},
      {u"中文.asm", "\xE4\xB8\xAD\xE6\x96\x87.asm"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},  // a pair: one character
      {u"\uFFFF\u0080", "\xEF\xBF\xBF\xC2\x80"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xED\xA0\x80x"},  // lone halves
      {std::u16string(1, char16_t(0xDC00)), "\xED\xB0\x80"},
      {std::u16string({char16_t(0xDC00), char16_t(0xD800)}), "\xED\xB0\x80\xED\xA0\x80"},
      {u"", ""},
  };
  for (const Wtf8Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Wtf8(c.units), c.bytes);
    std::u16string back;
    // A refusal ends the test here, since the comparison below means something only after a
    // conversion that succeeded.
    ASSERT_TRUE(FromWtf8(c.bytes, back));
    EXPECT_EQ(back, c.units);
  }
}

TEST(Wtf8Test, BytesThatNoNameGivesAreRefused) {
  // C0 80 spends two bytes on the value 0. F4 90 80 80 decodes to 0x110000, one more than the last
  // code point.
  for (const std::string bytes : {
           "\x80", "a\xFF", "\xC0\x80", "\xE0\x80\x80", "\xF0\x80\x80\x80",  // overlong
           "\xF4\x90\x80\x80",                                               // past U+10FFFF
           "\xE4\xB8",                                                       // cut short
           "\xED\xA0\x80\xED\xB0\x80",  // a pair as two halves: the four bytes' character
       }) {
    SCOPED_TRACE(bytes);
    std::u16string units;
    EXPECT_FALSE(FromWtf8(bytes, units));
    // The question about a device answers false for such bytes, where CallPath below throws.
    EXPECT_FALSE(IsDevicePath(bytes));
  }
  EXPECT_THROW(CallPath("a\xFF.asm"), PlatformError);
  // A device name counts in any folder and with an extension after it.
  EXPECT_TRUE(IsDevicePath("C:\\\xE4\xB8\xAD\\nul.asm"));
}

// A folder under `dir` whose full path is at least `at_least` units long, made through \\?\.
std::string LongFolder(const TempDir& dir, std::size_t at_least) {
  std::string path = Backslashed(dir.path());
  // The length is counted in UTF-16 units, as the system's limit is, and not in bytes: each round
  // adds 41 units but 121 bytes. From a start of 40 units, a goal of 280 takes six folders, ending
  // at 286.
  while (W(path).size() < at_least) {
    path += "\\";
    for (int i = 0; i < 40; ++i) path += "\xE9\x95\xBF";  // 长
    // Without the prefix the system refuses to make a folder well before the goal is reached. The
    // prefix is only for this call: the path returned lacks it, so that CallPath has to add it. An
    // empty result tells the caller of a failure.
    if (!::CreateDirectoryW((L"\\\\?\\" + W(path)).c_str(), nullptr)) return {};
  }
  return path;
}

TEST(Wtf8Test, PathsReachTheFileCallsLongOnesThroughTheirPrefix) {
  TempDir dir;
  const std::string deep = LongFolder(dir, MAX_PATH + 20);
  ASSERT_FALSE(deep.empty());
  const std::string file = deep + "\\\xE4\xB8\xAD.asm";
  const std::wstring call = CallPath(file);
  EXPECT_EQ(call.substr(0, 4), L"\\\\?\\");
  const HANDLE h = ::CreateFileW(call.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ::CloseHandle(h);
  // A path that already has the prefix must not get a second one.
  EXPECT_EQ(CallPath("\\\\?\\" + file), L"\\\\?\\" + W(file));  // as it is
  EXPECT_EQ(CallPath("src/a.asm"), L"src/a.asm");               // short: as given
  EXPECT_NE(::GetFileAttributesW(CallPath(file).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Wtf8Test, ANameWithALoneHalfComesBackToItsFile) {
  TempDir dir;
  // The name is put together from units because a lone surrogate cannot be written as a universal
  // character name in a literal.
  const std::wstring name = std::wstring(L"x") + wchar_t(0xD800) + L".asm";
  const std::wstring path = W(Backslashed(dir.path())) + L"\\" + name;
  const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "this file system takes no lone surrogate";
  ::CloseHandle(h);
  // The name is read back from the folder, so the bytes below come from what the system stored and
  // not from the string built above.
  WIN32_FIND_DATAW found;
  const HANDLE f = ::FindFirstFileW((W(Backslashed(dir.path())) + L"\\x*").c_str(), &found);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  ::FindClose(f);
  const std::string bytes =
      Backslashed(dir.path()) + "\\" +
      Wtf8(std::u16string_view(reinterpret_cast<const char16_t*>(found.cFileName)));
  // The half must still be there as its three bytes; a strict UTF-8 conversion would have put
  // U+FFFD in its place.
  EXPECT_NE(bytes.find("\xED\xA0\x80"), std::string::npos);
  EXPECT_NE(::GetFileAttributesW(CallPath(bytes).c_str()), INVALID_FILE_ATTRIBUTES);
}

struct WordsCase {
  const wchar_t* line;
  std::vector<std::string> words;
};

TEST(ArgumentsTest, WordsOfTheSystemsRuleInWtf8) {
  // The table keeps only a pointer into this string, so it has to be a variable that outlives the
  // table.
  const std::wstring lone = std::wstring(L"prog ") + wchar_t(0xDC01) + L".asm";
  const WordsCase cases[] = {
      {L"prog --force -t \"\u8F93\u51FA \u76EE\u5F55\" a.asm",
       {"prog", "--force", "-t", "\xE8\xBE\x93\xE5\x87\xBA \xE7\x9B\xAE\xE5\xBD\x95", "a.asm"}},
      {L"prog \u0E01.asm \U0001F600.inc", {"prog", "\xE0\xB8\x81.asm", "\xF0\x9F\x98\x80.inc"}},
      {lone.c_str(), {"prog", "\xED\xB0\x81.asm"}},
      {L"prog C:\\src\\ \"a\\\"b\" \"\"", {"prog", "C:\\src\\", "a\"b", ""}},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(testing::Utf8(std::u16string(c.line, c.line + std::wcslen(c.line))));
    EXPECT_EQ(ArgumentsOf(c.line), c.words);
  }
}

TEST(ArgumentsTest, GetoptLongTakesTheWordsWhole) {
  std::vector<std::string> words = ArgumentsOf(
      L"tarvelin-strip \u0E01.asm --force -t \u8F93\u51FA --files0-from=\u540D\u5355 b.asm");
  ArgvOf args(words);
  // Each long option returns a letter. 'z' is missing from the short options "ft:", so it can come
  // only from --files0-from. The row of zeros ends the table.
  const option longs[] = {{"force", no_argument, nullptr, 'f'},
                          {"target-directory", required_argument, nullptr, 't'},
                          {"files0-from", required_argument, nullptr, 'z'},
                          {nullptr, 0, nullptr, 0}};
  optind = 0;  // a fresh scan, in GNU's spelling
  std::string seen;
  // The result is kept in an int so that -1, the end of the options, stays apart from every
  // letter.
  for (int c; (c = getopt_long(args.argc(), args.argv(), "ft:", longs, nullptr)) != -1;) {
    seen += static_cast<char>(c);
    if (optarg != nullptr) seen += std::string("=") + optarg + ";";
  }
  EXPECT_EQ(seen, "ft=\xE8\xBE\x93\xE5\x87\xBA;z=\xE5\x90\x8D\xE5\x8D\x95;");
  // The scan moves operands behind the options: the first .asm stood before --force, yet both
  // operands now start at optind, 5 of 7 words.
  ASSERT_EQ(args.argc() - optind, 2);
  EXPECT_EQ(std::string(args.argv()[optind]), "\xE0\xB8\x81.asm");
  EXPECT_EQ(std::string(args.argv()[optind + 1]), "b.asm");
}

struct MatchCase {
  const char16_t* pattern;
  const char16_t* name;
  bool match;
};

TEST(WildcardsTest, NamesMatchInAnyCaseWithCmdsEnds) {
  // A name without a dot counts as having an empty extension: "*.*" and "noext.*" match it, and
  // "*." matches it but not a.asm.
  const MatchCase cases[] = {
      {u"*.asm", u"BOOT.ASM", true},  {u"*.asm", u"x.asmx", false},    {u"*.asm", u"a.b.asm", true},
      {u"a?c.inc", u"abc.inc", true}, {u"a?c.inc", u"ac.inc", false},  {u"*", u"noext", true},
      {u"*.*", u"noext", true},       {u"noext.*", u"noext", true},    {u"*.", u"noext", true},
      {u"*.", u"a.asm", false},       {u"中*.ASM", u"中文.asm", true}, {u"**a*", u"bab", true},
      {u"*b", u"bab", true},          {u"*b", u"ba", false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(testing::Utf8(c.pattern) + " " + testing::Utf8(c.name));
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.match);
  }
  for (const auto& [operand, has] :
       std::vector<std::pair<std::string, bool>>{{"*.asm", true},
                                                 {"src\\?.inc", true},
                                                 {"C:*.asm", true},
                                                 {"a*\\b.asm", false},
                                                 {"\\\\?\\C:\\a.asm", false},
                                                 {"\\\\?\\C:\\*.asm", true},
                                                 {"", false}}) {
    SCOPED_TRACE(operand);
    EXPECT_EQ(HasWildcards(operand), has);
  }
}

TEST(WildcardsTest, NamesSortInAnyCaseThenByCase) {
  // "A" and "a" are equal but for case, so the tie is broken by unit value, 0x41 before 0x61.
  // "a.asm" precedes "a_" because '.' is 0x2E and '_' is 0x5F.
  std::vector<std::u16string> names = {u"b", u"中", u"a", u"B", u"A", u"a_", u"a.asm"};
  std::sort(names.begin(), names.end(), NameBefore);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"A", u"a", u"a.asm", u"a_", u"B", u"b", u"中"}));
}

TEST(WildcardsTest, NamesThatAFolderTakesForOneShareAKey) {
  // Letters beyond ASCII must fold too, in both directions: the second pair has a capital and a
  // small accented letter swapped.
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"Boot.ASM", "boot.asm"},
           {"\xC3\x89T\xC3\xA9.inc", "\xC3\xA9t\xC3\x89.INC"},  // ÉTé, étÉ
           {"\xD0\x96.asm", "\xD0\xB6.asm"},                    // Ж, ж
           {"\xE4\xB8\xAD.asm", "\xE4\xB8\xAD.ASM"}}) {
    SCOPED_TRACE(a);
    EXPECT_EQ(NameKey(a), NameKey(b));
  }
  EXPECT_NE(NameKey("a.asm"), NameKey("b.asm"));
  EXPECT_EQ(NameKey("a\xFF"), "a\xFF");                  // no name of the system's: as it is
}

// A pattern that matches nothing gives back the operand itself, along with the system's error
// number; 0 means no error.
struct ExpandCase {
  std::string operand;  // after the folder's path and a backslash
  bool folders;
  std::vector<std::string> paths;  // each after the same
  unsigned long error;
};

TEST(WildcardsTest, OperandsExpandToTheirFolderEntriesSorted) {
  TempDir dir;
  // x.asmx is here because the system's own search can match it to *.asm through its short name.
  for (const char* name : {"a.asm", "B.asm", "c.ASM", "x.asmx", "\xE9\x95\xBF.asm", "noext",
                           "d.inc", "hidden.asm", "system.asm"}) {
    WriteBytes(dir / name, "x");
  }
  ::SetFileAttributesW(W(Backslashed(dir / "hidden.asm")).c_str(), FILE_ATTRIBUTE_HIDDEN);
  ::SetFileAttributesW(W(Backslashed(dir / "system.asm")).c_str(), FILE_ATTRIBUTE_SYSTEM);
  // This folder's name fits *.asm, so only the `folders` flag decides whether it is listed.
  ASSERT_TRUE(::CreateDirectoryW(W(Backslashed(dir / "sub.asm")).c_str(), nullptr));
  WriteBytes(dir / "sub.asm/e.inc", "x");
  const ExpandCase cases[] = {
      {"*.asm", false, {"a.asm", "B.asm", "c.ASM", "\xE9\x95\xBF.asm"}, 0},
      {"*.asm", true, {"a.asm", "B.asm", "c.ASM", "sub.asm", "\xE9\x95\xBF.asm"}, 0},
      {"?.INC", false, {"d.inc"}, 0},
      {"*.", false, {"noext"}, 0},
      {"sub.asm\\*.inc", false, {"sub.asm\\e.inc"}, 0},
      {"*.mac", false, {"*.mac"}, ERROR_FILE_NOT_FOUND},
      {"hidden.*", false, {"hidden.*"}, ERROR_FILE_NOT_FOUND},
      {"nosuch\\*.asm", false, {"nosuch\\*.asm"}, ERROR_PATH_NOT_FOUND},
      {"su*\\e.inc", false, {"su*\\e.inc"}, 0},  // only the last name is expanded
      {"d.inc", false, {"d.inc"}, 0},
  };
  const std::string folder = Backslashed(dir.path()) + "\\";
  for (const std::string& front : {folder, "\\\\?\\" + folder}) {
    for (const ExpandCase& c : cases) {
      SCOPED_TRACE(front + c.operand);
      std::vector<std::string> got, want;
      for (const std::string& p : c.paths) want.push_back(front + p);
      EXPECT_EQ(ExpandWildcards(front + c.operand, c.folders, got), c.error);
      EXPECT_EQ(got, want);
    }
  }
  // A relative pattern keeps its paths relative.
  wchar_t before[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, before);
  // The relative patterns below need this as the current folder. The old one is put back before
  // `dir` goes, since Windows does not remove a folder that is current.
  ASSERT_TRUE(::SetCurrentDirectoryW(W(folder).c_str()));
  // All four calls add to this one list, which is compared as a whole once the folder and the
  // attributes are restored.
  std::vector<std::string> got;
  ExpandWildcards("*.inc", false, got);
  ExpandWildcards("C:*.none", false, got);
  ExpandWildcards("sub.asm/*", false, got);
  ExpandWildcards("\\\\?\\" + folder + "sub.asm/*", false, got);  // '/' is part of a name there
  ::SetCurrentDirectoryW(before);
  for (const char* name : {"hidden.asm", "system.asm"}) {
    ::SetFileAttributesW(W(Backslashed(dir / name)).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"d.inc", "C:*.none", "sub.asm/e.inc",
                                           "\\\\?\\" + folder + "sub.asm/*"}));
}

TEST(FileIdentityTest, OneFileUnderEveryNameAndNoOther) {
  TempDir dir;
  const std::string folder = Backslashed(dir.path());
  WriteBytes(dir / "a.asm", "a");
  // The content is the same as that of a.asm, so equal bytes alone must not make two files one.
  WriteBytes(dir / "b.asm", "a");
  ASSERT_TRUE(::CreateDirectoryW(W(folder + "\\sub").c_str(), nullptr));
  if (!::CreateHardLinkW(W(folder + "\\sub\\h.asm").c_str(), W(folder + "\\a.asm").c_str(),
                         nullptr)) {
    GTEST_SKIP() << "no hard link here: " << ::GetLastError();
  }
  auto id = [](const std::string& path) { return IdentityOf(testing::U16(path)); };
  const std::optional<FileIdentity> a = id(folder + "\\a.asm");
  // Without a value here, the comparisons below would hold between two empty results.
  ASSERT_TRUE(a.has_value());
  for (const std::string& same :
       {folder + "\\sub\\h.asm", folder + "\\A.ASM", folder + "\\sub\\..\\a.asm",
        "\\\\?\\" + folder + "\\a.asm", dir / "a.asm"}) {
    SCOPED_TRACE(same);
    EXPECT_EQ(id(same), a);
  }
  EXPECT_NE(id(folder + "\\b.asm"), a);
  EXPECT_NE(id(folder + "\\sub"), a);
  EXPECT_EQ(id(folder + "\\sub"), id(folder + "\\sub\\"));
  // Devices have no identity, just as a missing file has none, even when the name stands in a
  // folder and has an extension.
  for (const std::string& none :
       {folder + "\\missing.asm", std::string("nul"), folder + "\\con.asm",
        std::string("\\\\.\\NUL"), std::string("")}) {
    SCOPED_TRACE(none);
    EXPECT_FALSE(id(none).has_value());
  }
}

}  // namespace
}  // namespace tarvelin::win32
