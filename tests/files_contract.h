#pragma once

// What every FileSystem half must do alike, as one typed suite. A platform's suite defines a
// half type with `static std::unique_ptr<FileSystem> Gbk()` (a file system whose content is
// in GBK) and instantiates the suite for it:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Posix, FileSystemContract, PosixHalf);

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace tarvelin::testing {

inline std::vector<std::u16string> ReadLines(FileSystem& fs, const std::u16string& path) {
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

template <typename Half>
class FileSystemContract : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<FileSystem> files = Half::Gbk();
};

TYPED_TEST_SUITE_P(FileSystemContract);

TYPED_TEST_P(FileSystemContract, LinesEndAtCrLfCrAndLf) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::u16string> lines;
  };
  const Case cases[] = {
      {"Empty", "", {}},
      {"CrLfAlone", "\r\n", {u""}},
      {"NoTerminator", "a\r\nb", {u"a", u"b"}},
      {"Mixed", "x\ry\nz\r\n", {u"x", u"y", u"z"}},
      {"LfCrIsTwoEnds", "a\n\rb", {u"a", u"", u"b"}},
      {"CrCrLf", "a\r\r\nb\n\n", {u"a", u"", u"b", u""}},
      {"Gbk", "\xCA\xFD\xBE\xDD db 1 ;\xCB\xB5\r\n", {u"数据 db 1 ;说"}},
      {"CutLeadByte", "a\x81\r\n\x81", {u"a\xDC81", u"\xDC81"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(this->dir / "in.asm", c.bytes);
    EXPECT_EQ(ReadLines(*this->files, this->dir.U("in.asm")), c.lines);
  }
}

TYPED_TEST_P(FileSystemContract, CrLfAndCharactersSplitAcrossBlocksStayWhole) {
  constexpr std::size_t kBlock = 256 * 1024;
  // CR ends one block and its LF opens the next; a GBK pair straddles the next boundary.
  std::string bytes(kBlock - 1, 'a');
  bytes += "\r\n";
  bytes.resize(2 * kBlock - 1, 'b');
  bytes += "\xD6\xD0;c";
  WriteBytes(this->dir / "big.asm", bytes);
  const auto lines = ReadLines(*this->files, this->dir.U("big.asm"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::u16string(kBlock - 1, u'a'));
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), u"中;c");
}

TYPED_TEST_P(FileSystemContract, ManyLinesACallAreTheLinesOneByOne) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += std::string(i % 7, 'x') + (i % 3 ? "\r\n" : "\n");
  WriteBytes(this->dir / "in.asm", bytes);
  const auto one_by_one = ReadLines(*this->files, this->dir.U("in.asm"));
  std::vector<std::u16string> many;
  this->files->OpenInput(1, this->dir.U("in.asm"));
  std::u16string_view lines[100];
  while (const std::size_t n = this->files->LineInputs(1, lines, 100)) {
    many.insert(many.end(), lines, lines + n);
  }
  this->files->Close(1);
  EXPECT_EQ(many, one_by_one);
  EXPECT_EQ(many.size(), 3000u);
}

TYPED_TEST_P(FileSystemContract, TextInputIsTheTextAsItStands) {
  constexpr std::size_t kPiece = 16 * 1024;  // bytes that the reader decodes at a time
  // A CR ends the first piece and its LF opens the next; a GBK pair near the end.
  std::string bytes = "one\r\n";
  bytes.resize(kPiece - 1, 'a');
  bytes += "\r\nnext\n";
  std::u16string want;
  for (const char c : bytes) want += static_cast<char16_t>(c);
  bytes += "\xD6\xD0;c";
  want += u"中;c";
  WriteBytes(this->dir / "in.asm", bytes);
  FileSystem& fs = *this->files;
  const std::u16string path = this->dir.U("in.asm");

  fs.OpenInput(1, path);
  std::u16string all;
  for (std::u16string_view s; !(s = fs.TextInput(1)).empty();) all += s;
  fs.Close(1);
  EXPECT_EQ(all, want);

  // After a line the text goes on behind its end; a line after a stretch that ended in CR
  // does not begin at that CR's LF.
  fs.OpenInput(1, path);
  EXPECT_EQ(fs.LineInput(1), u"one");
  EXPECT_EQ(std::u16string(fs.TextInput(1)), want.substr(5, kPiece - 5));
  EXPECT_EQ(fs.LineInput(1), u"next");
  EXPECT_EQ(fs.LineInput(1), u"中;c");
  EXPECT_TRUE(fs.Eof(1));
  fs.Close(1);
}

TYPED_TEST_P(FileSystemContract, DirNamesNormalFilesOnly) {
  WriteBytes(this->dir / "a.asm", "x");
  WriteBytes(this->dir / "中文.asm", "x");
  std::filesystem::create_directory(this->dir / "folder");
  FileSystem& fs = *this->files;
  EXPECT_EQ(fs.Dir(this->dir.U("a.asm")), u"a.asm");
  EXPECT_EQ(fs.Dir(this->dir.U("中文.asm")), u"中文.asm");
  EXPECT_EQ(fs.Dir(this->dir.U("folder")), u"");
  EXPECT_EQ(fs.Dir(this->dir.U("missing.asm")), u"");
  EXPECT_EQ(fs.Dir(this->dir.U("no/such/folder.asm")), u"");
  EXPECT_EQ(fs.Dir(u""), u"");
}

TYPED_TEST_P(FileSystemContract, FailuresCarryNumbersAndLeaveNothingOpen) {
  FileSystem& fs = *this->files;
  WriteBytes(this->dir / "a", "x");
  const int before = OpenFdCount();
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, this->dir.U("missing")); }), kErrFileNotFound);
  EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, this->dir.U("")); }), kErrPathFileAccess);
  EXPECT_EQ(NumberOf([&] { fs.Close(1); }), kErrBadFileNameOrNumber);
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(0, this->dir.U("a")); }), kErrBadFileNameOrNumber);
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(512, this->dir.U("a")); }), kErrBadFileNameOrNumber);
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, std::u16string(u"a\0b", 3)); }),
            kErrBadFileNameOrNumber);

  fs.OpenInput(1, this->dir.U("a"));
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, this->dir.U("a")); }), kErrFileAlreadyOpen);
  EXPECT_EQ(NumberOf([&] { fs.Print(1, u"x"); }), kErrBadFileMode);
  EXPECT_EQ(NumberOf([&] { fs.Eof(2); }), kErrBadFileNameOrNumber);
  EXPECT_EQ(fs.Lof(1), 1u);
  EXPECT_EQ(fs.LineInput(1), u"x");
  EXPECT_EQ(NumberOf([&] { fs.LineInput(1); }), kErrInputPastEnd);
  fs.Close(1);
  EXPECT_EQ(OpenFdCount(), before);
}

TYPED_TEST_P(FileSystemContract, OutputReplacesOnlyAtClose) {
  FileSystem& fs = *this->files;
  WriteBytes(this->dir / "out.asm", "old");
  fs.OpenOutput(1, this->dir.U("out.asm"));
  fs.Print(1, u"");
  fs.Print(1, u"中\xDC80\r\n");
  EXPECT_EQ(NumberOf([&] { fs.LineInput(1); }), kErrBadFileMode);
  EXPECT_EQ(ReadBytes(this->dir / "out.asm"), "old");
  fs.Close(1);
  EXPECT_EQ(ReadBytes(this->dir / "out.asm"), "\xD6\xD0\x80\r\n");

  fs.OpenOutput(1, this->dir.U("新.asm"));
  fs.Print(1, u"x");
  EXPECT_FALSE(Exists(this->dir / "新.asm"));
  fs.Close(1);
  EXPECT_EQ(ReadBytes(this->dir / "新.asm"), "x");
  EXPECT_EQ(ListFolder(this->dir.path()), (std::vector<std::string>{"out.asm", "新.asm"}));
}

TYPED_TEST_P(FileSystemContract, FailedWriteLeavesTargetAndNoTemporaryFile) {
  FileSystem& fs = *this->files;
  WriteBytes(this->dir / "out.asm", "old");
  fs.OpenOutput(1, this->dir.U("out.asm"));
  // Thai has no code in GBK.
  EXPECT_EQ(NumberOf([&] { fs.Print(1, u"a\u0E01"); }), kErrBadFileNameOrNumber);
  EXPECT_EQ(NumberOf([&] { fs.Print(1, u"b"); }), kErrBadFileNameOrNumber);  // the same failure
  EXPECT_THROW(fs.Close(1), PlatformError);
  EXPECT_EQ(ReadBytes(this->dir / "out.asm"), "old");
  EXPECT_EQ(NumberOf([&] { fs.Close(1); }), kErrBadFileNameOrNumber);  // it is closed

  fs.OpenOutput(1, this->dir.U("new.asm"));
  EXPECT_THROW(fs.Print(1, u"\u0E01"), PlatformError);
  EXPECT_THROW(fs.Close(1), PlatformError);
  EXPECT_EQ(ListFolder(this->dir.path()), std::vector<std::string>{"out.asm"});
}

TYPED_TEST_P(FileSystemContract, ANewPathNeverReplacesAFileThatAppearedMeanwhile) {
  FileSystem& fs = *this->files;
  fs.OpenOutput(1, this->dir.U("new.asm"));
  fs.Print(1, u"ours\r\n");
  // Another program creates the file while the text is written: nobody was asked about it.
  WriteBytes(this->dir / "new.asm", "theirs");
  EXPECT_THROW(fs.Close(1), PlatformError);
  EXPECT_EQ(ReadBytes(this->dir / "new.asm"), "theirs");
  EXPECT_EQ(ListFolder(this->dir.path()), std::vector<std::string>{"new.asm"});
}

REGISTER_TYPED_TEST_SUITE_P(FileSystemContract, LinesEndAtCrLfCrAndLf,
                            CrLfAndCharactersSplitAcrossBlocksStayWhole,
                            ManyLinesACallAreTheLinesOneByOne, TextInputIsTheTextAsItStands,
                            DirNamesNormalFilesOnly, FailuresCarryNumbersAndLeaveNothingOpen,
                            OutputReplacesOnlyAtClose, FailedWriteLeavesTargetAndNoTemporaryFile,
                            ANewPathNeverReplacesAFileThatAppearedMeanwhile);

}  // namespace tarvelin::testing
