#pragma once

// What every FileSystem half must do alike, as one typed suite. A platform's suite defines a
// half type with `static std::unique_ptr<FileSystem> Gbk()` (a file system under a GBK locale
// or code page) and instantiates the suite for it:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Posix, FileSystemContract, PosixHalf);

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "strip/strip.h"
#include "test_support.h"

namespace tarvelin::testing {

// The pieces that TextInput gives, joined, and the converted text that the stripper makes
// of them as they come.
struct ReadBack {
  std::string bytes;
  std::string text;
};

inline ReadBack ReadPieces(FileSystem& fs, const std::u16string& path) {
  ReadBack r;
  TextStripper stripper;
  fs.OpenInput(1, path);
  for (std::string_view s; !(s = fs.TextInput(1)).empty();) {
    r.bytes += s;
    stripper.Append(r.text, s);
  }
  EXPECT_TRUE(fs.TextInput(1).empty()) << "the end stays the end";
  fs.Close(1);
  stripper.Finish(r.text);
  return r;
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

// The stretches are the file's bytes, whatever they hold and wherever the blocks end, and the
// stripper over them gives the byte model's text.
TYPED_TEST_P(FileSystemContract, TextInputIsTheFilesOwnBytes) {
  constexpr std::size_t kBlock = 256 * 1024;
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  // CR ends one block and its LF opens the next; a GBK pair straddles the next boundary.
  std::string across(kBlock - 1, 'a');
  across += "\r\n";
  across.resize(2 * kBlock - 1, 'b');
  across += "\xD6\xD0;c";
  std::string many;
  for (int i = 0; i < 3000; ++i) many += std::string(i % 7, 'x') + (i % 3 ? "\r\n" : "\n;");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"Empty", ""},
      {"CrLfAlone", "\r\n"},
      {"Mixed", "x\ry\nz\r\na\n\rb\r\r\nc\n\n"},
      {"Gbk", "\xCA\xFD\xBE\xDD db 1 ;\xCB\xB5\r\n"},
      {"CutLeadByte", "a\x81\r\n\x81"},
      {"EveryByte", every_byte + ";" + every_byte},
      {"AcrossBlocks", across},
      {"ManyLines", many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(this->dir / "in.asm", c.bytes);
    const ReadBack r = ReadPieces(*this->files, this->dir.U("in.asm"));
    EXPECT_TRUE(r.bytes == c.bytes);
    EXPECT_TRUE(r.text == ExpectedBytes(c.bytes));
  }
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
  EXPECT_EQ(NumberOf([&] { fs.Print(1, "x"); }), kErrBadFileMode);
  EXPECT_EQ(NumberOf([&] { fs.TextInput(2); }), kErrBadFileNameOrNumber);
  EXPECT_EQ(fs.Lof(1), 1u);
  EXPECT_EQ(fs.TextInput(1), "x");
  EXPECT_EQ(fs.TextInput(1), "");
  fs.Close(1);
  EXPECT_EQ(OpenFdCount(), before);
}

TYPED_TEST_P(FileSystemContract, OutputReplacesOnlyAtClose) {
  FileSystem& fs = *this->files;
  WriteBytes(this->dir / "out.asm", "old");
  fs.OpenOutput(1, this->dir.U("out.asm"));
  fs.Print(1, "");
  fs.Print(1, "\xD6\xD0\x80\r\n");
  EXPECT_EQ(NumberOf([&] { fs.TextInput(1); }), kErrBadFileMode);
  EXPECT_EQ(ReadBytes(this->dir / "out.asm"), "old");
  fs.Close(1);
  EXPECT_EQ(ReadBytes(this->dir / "out.asm"), "\xD6\xD0\x80\r\n");

  fs.OpenOutput(1, this->dir.U("新.asm"));
  fs.Print(1, "x");
  EXPECT_FALSE(Exists(this->dir / "新.asm"));
  fs.Close(1);
  EXPECT_EQ(ReadBytes(this->dir / "新.asm"), "x");
  EXPECT_EQ(ListFolder(this->dir.path()), (std::vector<std::string>{"out.asm", "新.asm"}));
}

TYPED_TEST_P(FileSystemContract, EveryByteIsWrittenAsItIsInPiecesOfAnySize) {
  FileSystem& fs = *this->files;
  std::string bytes;
  for (int round = 0; round < 5000; ++round) bytes += static_cast<char>((round * 7) % 256);
  const std::string big(600 * 1024, '\xFE');  // larger than a block: no copy, no change
  fs.OpenOutput(1, this->dir.U("out.asm"));
  for (std::size_t at = 0, n = 1; at < bytes.size(); at += n, n = n * 3 % 1000 + 1) {
    fs.Print(1, std::string_view(bytes).substr(at, n));
  }
  fs.Print(1, big);
  fs.Print(1, "\x81;");
  fs.Close(1);
  EXPECT_TRUE(ReadBytes(this->dir / "out.asm") == bytes + big + "\x81;");
}

TYPED_TEST_P(FileSystemContract, ANewPathNeverReplacesAFileThatAppearedMeanwhile) {
  FileSystem& fs = *this->files;
  fs.OpenOutput(1, this->dir.U("new.asm"));
  fs.Print(1, "ours\r\n");
  // Another program creates the file while the text is written: nobody was asked about it.
  WriteBytes(this->dir / "new.asm", "theirs");
  EXPECT_THROW(fs.Close(1), PlatformError);
  EXPECT_EQ(ReadBytes(this->dir / "new.asm"), "theirs");
  EXPECT_EQ(ListFolder(this->dir.path()), std::vector<std::string>{"new.asm"});
}

// A file open for input is read again at any place, apart from its reads, which go on
// where they were.
TYPED_TEST_P(FileSystemContract, AnInputIsReadAgainAtAnyPlace) {
  constexpr std::size_t kBlock = 256 * 1024;
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < 3 * kBlock + 5; ++i)
    bytes += static_cast<char>(i * 7 % 251);
  WriteBytes(this->dir / "in.asm", bytes);
  FileSystem& fs = *this->files;
  fs.OpenInput(1, this->dir.U("in.asm"));
  std::string read(fs.TextInput(1));
  InputRereader* const again = fs.Rereader(1);
  ASSERT_NE(again, nullptr);
  for (const std::size_t at : {std::size_t{0}, kBlock - 3, 2 * kBlock + 1, bytes.size() - 2}) {
    SCOPED_TRACE(at);
    std::string got(kBlock, '\0');
    std::size_t n = 0;
    for (std::size_t k;
         n < got.size() && (k = again->ReadAt(at + n, got.data() + n, got.size() - n)) > 0;) {
      n += k;
    }
    EXPECT_EQ(got.substr(0, n), bytes.substr(at, kBlock));
  }
  char past = 0;
  EXPECT_EQ(again->ReadAt(bytes.size(), &past, 1), 0u);
  for (std::string_view s; !(s = fs.TextInput(1)).empty();) read += s;
  fs.Close(1);
  EXPECT_TRUE(read == bytes) << "the reads went on where they were";
}

REGISTER_TYPED_TEST_SUITE_P(FileSystemContract, TextInputIsTheFilesOwnBytes,
                            AnInputIsReadAgainAtAnyPlace, DirNamesNormalFilesOnly,
                            FailuresCarryNumbersAndLeaveNothingOpen, OutputReplacesOnlyAtClose,
                            EveryByteIsWrittenAsItIsInPiecesOfAnySize,
                            ANewPathNeverReplacesAFileThatAppearedMeanwhile);

}  // namespace tarvelin::testing
