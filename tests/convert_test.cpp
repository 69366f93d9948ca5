// The one conversion over a file table in memory: a long input is converted on a second
// thread while the next stretch is read and the last piece goes out, and whatever the sizes
// of the reads and the pieces, the text is the byte model's. A failed read or a failed
// delivery part way passes through and leaves no thread behind.

#include "steps/convert.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "strip/strip.h"
#include "test_support.h"
#include "textfile/core_doubles.h"
#include "textfile/double_byte_chars.h"
#include "textfile/file_table.h"
#include "watched_files.h"

namespace tarvelin::testing {
namespace {

// Bytes `chunk` at a time, failing every read after the first `good` ones (-1: none fails).
class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(std::string bytes, std::size_t chunk, int good)
      : source_(std::move(bytes), chunk), good_(good) {}
  std::size_t Read(char* buf, std::size_t n) override {
    if (good_ >= 0 && good_-- == 0) throw PlatformError(kErrDeviceIo, "read failed", 5, "in.asm");
    return source_.Read(buf, n);
  }
  InputRereader* Rereader() override { return source_.Rereader(); }
  int Rereads() const { return source_.reread.load(); }

 private:
  MemorySource source_;
  int good_;
};

// One input in memory under number 1.
class OneInput final : public FileTable {
 public:
  OneInput(std::string bytes, std::size_t chunk, int good = -1) {
    Claim(1);
    const std::size_t size = bytes.size();
    Put(1, std::make_unique<InputFile>(
               std::make_unique<ChunkedSource>(std::move(bytes), chunk, good), "in.asm", size));
  }
  OneInput(std::unique_ptr<ByteSource> source, std::size_t size) {
    Claim(1);
    Put(1, std::make_unique<InputFile>(std::move(source), "in.asm", size));
  }
  std::u16string Dir(std::u16string_view) override { return {}; }
  void OpenInput(int, std::u16string_view) override { throw std::logic_error("not here"); }
  void OpenOutput(int, std::u16string_view) override { throw std::logic_error("not here"); }
};

// The pieces delivered and what is left, one after another.
std::string Converted(FileSystem& files, std::size_t piece, std::vector<std::size_t>* sizes,
                      const StripOptions& options = {}) {
  std::string all, text;
  ConvertLines(
      files, 1, text, piece,
      [&](std::string& t) {
        if (sizes != nullptr) sizes->push_back(t.size());
        all += t;
        t.clear();
      },
      nullptr, options);
  return all + text;
}

TEST(ConvertLinesTest, AnyReadsAndPiecesGiveTheModelsText) {
  std::string long_lines;
  for (int i = 0; i < 4; ++i) long_lines += std::string(kBlock + 7, 'L') + (i % 2 ? ";c\r" : "\n");
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"random", RandomInput(3 * kBlock, 5) + ";" + RandomInput(kBlock, 6)},
      {"comments and every line end",
       [] {
         std::string s;
         for (int i = 0; s.size() < 600'000; ++i)
           s += i % 3 ? "mov ax, bx ; note\r\n" : ";x\rret\n";
         return s;
       }()},
      {"lines longer than a block", long_lines},
  };
  for (const auto& c : cases) {
    const std::string want = ExpectedBytes(c.input);
    for (const std::size_t chunk : {std::size_t{4093}, kBlock}) {
      for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{100'000}}) {
        for (const bool both : {true, false}) {
          SCOPED_TRACE(::testing::Message() << c.name << ", reads of " << chunk << ", pieces of "
                                            << piece << (both ? "" : ", latest stretch only"));
          OneInput input(c.input, chunk);
          WatchedFiles latest(input, {});  // keeps the latest stretch only, as by default
          std::vector<std::size_t> sizes;
          EXPECT_TRUE(SameBytes(
              Converted(both ? static_cast<FileSystem&>(input) : latest, piece, &sizes), want));
          for (const std::size_t size : sizes) EXPECT_GE(size, piece);
          if (piece > 0 && want.size() > 2 * (piece + chunk)) {
            EXPECT_GT(sizes.size(), 1u) << "the pieces go out as the text is made";
          }
        }
      }
    }
  }
}

// A long stretch is converted in parts at once (two, or three where six processors are
// available), cut at a line's start past each share: the text is the model's wherever a cut
// falls (after an LF, a CR LF, a lone CR, in a run of line ends, inside a long line or none
// at all), with every option of the rule.
TEST(ConvertLinesTest, AStretchConvertedInPartsGivesTheModelsText) {
  StripOptions quotes;
  quotes.quotes = true;
  quotes.chars = DoubleByteCharsOf("GBK");
  StripOptions keep_lines;
  keep_lines.keep_lines = true;
  StripOptions both = quotes;
  both.keep_lines = true;
  const std::string ends[] = {"\n", "\r\n", "\r", "\r\n\n\r\r", ""};
  for (const std::string& end : ends) {
    // Lines of every kind around each place that a cut may fall, for reads of a block.
    std::string input;
    for (int i = 0; input.size() < 3 * kBlock; ++i) {
      switch (i % 5) {
        case 0:
          input += "mov ax, ';' ; note" + end;
          break;
        case 1:
          input += ";only" + end;
          break;
        case 2:
          input += "db \"a;b\", `\\`;` ; c" + end;
          break;
        case 3:
          input += "\xD6\xD0`;\xCE\xC4" + end;
          break;
        default:
          input += std::string(i % 7, ' ') + end;
      }
    }
    input += RandomInput(kBlock, 11);
    for (const StripOptions* options : {&quotes, &keep_lines, &both}) {
      for (const unsigned processors : {1u, 6u}) {
        SCOPED_TRACE(::testing::Message() << "line ends " << ::testing::PrintToString(end)
                                          << (options->quotes ? ", quotes" : "")
                                          << (options->keep_lines ? ", lines kept" : "") << ", "
                                          << processors << " processors");
        OneInput files(input, kBlock);
        std::string text;
        ConvertLines(
            files, 1, text, 0, [](std::string&) {}, nullptr, *options, processors);
        EXPECT_TRUE(SameBytes(text, ExpectedBytes(input, *options)));
      }
    }
  }
}

// A line too long to hold is gone through as its reads come, the input read again where the
// quotes rule looks ahead: literals (one longer than a read ahead), an unclosed quote, an
// escape, a double-byte character, blanks in front of a mark and a CR LF across the ends of
// the reads, each split at every place, give the model's text, with and without trim.
TEST(ConvertLinesTest, LinesTooLongToHoldGiveTheModelsTextAcrossTheReadsEnds) {
  // The reads end after a block, a second, and then every long block.
  const auto next_end = [](std::size_t at) {
    if (at < kBlock) return kBlock;
    if (at < 2 * kBlock) return 2 * kBlock;
    return 2 * kBlock + ((at - 2 * kBlock) / kLongBlock + 1) * kLongBlock;
  };
  const std::string tokens[] = {
      "'a;b'",     "\"q\"\"q;\"", "`a\\`;`", "\x95`'x;'", "'" + std::string(100'000, ';') + "'",
      "'x  ;\t ;c"};
  std::string input = "db 'a' ; short\r\n";
  for (const int split : {-3, -1, 0, 1}) {
    const std::size_t start = input.size();
    std::size_t end = next_end(start + kHeldLineAtMost);
    for (const std::string& token : tokens) {
      input.append(end + split - input.size(), 'w');
      input += token;
      end = next_end(input.size());
    }
    input.append(end - 1 - input.size(), 'c');
    input += "\r\n";
  }
  input += "'tail" + std::string(kHeldLineAtMost, ' ');  // a last line without an end
  StripOptions options;
  options.quotes = true;
  options.chars = DoubleByteCharsOf("GBK");
  for (const bool trim : {false, true}) {
    SCOPED_TRACE(trim ? "trim" : "");
    options.trim = trim;
    auto* source = new ChunkedSource(input, kLongBlock, -1);
    OneInput files(std::unique_ptr<ByteSource>(source), input.size());
    EXPECT_TRUE(
        SameBytes(Converted(files, 100'000, nullptr, options), ExpectedBytes(input, options)));
    EXPECT_GT(source->Rereads(), 0) << "the lines were read again, not held";
  }
}

// Under the GNU syntaxes a part may start inside a block comment or a line that a `\`
// continues: here the middle half of every stretch is one of them, so that each cut falls
// inside it, with literals and comment marks on every line and at the reads' ends.
TEST(ConvertLinesTest, PartsThatStartInsideABlockCommentOrAContinuedLineGiveTheModelsText) {
  const std::string lines[] = {
      "movl $1, %eax # c\n", "nop; ret /* a */ ret\r\n",
      "mov $';, %al @ c\r",  ".ascii \"#;/*\" // c\n",
      "  # only\n",          "#if X // c\n",
      "mov r0, #'@ @ c\n",   "\n",
  };
  std::string input;
  std::size_t k = 0;
  for (std::size_t stretch = 0; stretch < 4; ++stretch) {
    const std::size_t start = stretch * kBlock;
    while (input.size() < start + kBlock / 4) input += lines[k++ % std::size(lines)];
    const bool block = stretch % 2 == 0;
    input += block ? "nop /* open\n" : "#define LONG \\\n";
    while (input.size() < start + 3 * kBlock / 4) {
      input += block ? "  ' \" # @ // * inside\n" : "  .byte 1 # ' \\\n";
    }
    input += block ? "closed */ ret # c\n" : "  .byte 2\n";
    while (input.size() < start + kBlock) input += lines[k++ % std::size(lines)];
  }
  for (const Syntax syntax :
       {Syntax::kGasX86, Syntax::kGasArm, Syntax::kGasAarch64, Syntax::kGasRiscv, Syntax::kNasm}) {
    for (const unsigned flags : {0u, 1u, 2u, 3u}) {
      StripOptions options;
      options.syntax = syntax;
      options.cpp = (flags & 1) != 0;
      options.trim = (flags & 2) != 0 || syntax == Syntax::kNasm;
      options.keep_lines = (flags & 2) != 0;
      const std::string want = ExpectedBytes(input, options);
      for (const std::size_t chunk : {std::size_t{4093}, kBlock}) {
        SCOPED_TRACE(::testing::Message() << "syntax " << static_cast<int>(syntax) << ", flags "
                                          << flags << ", reads of " << chunk);
        OneInput files(input, chunk);
        std::string text;
        ConvertLines(
            files, 1, text, 0, [](std::string&) {}, nullptr, options, 12);
        EXPECT_TRUE(SameBytes(text, want));
      }
    }
  }
}

// A later part is added only once the part before it is on the text, however soon it is
// done: here each stretch's last part is a few bytes and the parts before it short lines
// (and one long line), in two parts or in three.
TEST(ConvertLinesTest, TheSecondPartWaitsForTheFirst) {
  std::string stretch;
  for (int i = 0; stretch.size() < kBlock / 2; ++i) stretch += i % 2 ? "a;b\r\n" : ";c\n";
  const std::string last = "nop;c\r\n";
  stretch += std::string(kBlock - stretch.size() - last.size() - 1, 'x') + "\n" + last;
  ASSERT_EQ(stretch.size(), kBlock);
  std::string input;
  for (int i = 0; i < 64; ++i) input += stretch;
  const std::string want = ExpectedBytes(input);
  for (const unsigned processors : {1u, 6u}) {
    for (int run = 0; run < 20; ++run) {
      OneInput files(input, kBlock);
      std::string text;
      ConvertLines(
          files, 1, text, 0, [](std::string&) {}, nullptr, {}, processors);
      ASSERT_TRUE(SameBytes(text, want)) << "run " << run << ", " << processors << " processors";
    }
  }
}

TEST(ConvertLinesTest, AFailureOnEitherThreadPassesThrough) {
  const std::string input = RandomInput(2 * kBlock, 7);
  for (const int good : {1, 2, 40}) {
    SCOPED_TRACE(::testing::Message() << "the read after " << good << " fails");
    OneInput files(input, 4093, good);
    try {
      Converted(files, 1000, nullptr);
      ADD_FAILURE() << "a failed read converts as the end";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.number(), kErrDeviceIo);
    }
  }
  for (const int pieces : {1, 2, 30}) {
    SCOPED_TRACE(::testing::Message() << "the delivery after " << pieces << " fails");
    OneInput files(input, 4093);
    std::string text;
    int delivered = 0;
    EXPECT_THROW(ConvertLines(files, 1, text, 1000,
                              [&](std::string& t) {
                                if (delivered++ == pieces) throw std::runtime_error("full disk");
                                t.clear();
                              }),
                 std::runtime_error);
  }
}

}  // namespace
}  // namespace tarvelin::testing
