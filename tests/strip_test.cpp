#include "strip/strip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "textfile/double_byte_chars.h"

namespace tarvelin {
namespace {

using testing::ExpectedBytes;

// The text read again, a few bytes at a time.
class TextAgain final : public TextAhead {
 public:
  explicit TextAgain(std::string_view text) : text_(text) {}
  std::size_t ReadAt(std::uint64_t offset, char* buf, std::size_t n) override {
    if (offset >= text_.size()) return 0;
    const std::size_t k = std::min({n, text_.size() - static_cast<std::size_t>(offset), kAtOnce});
    std::memcpy(buf, text_.data() + offset, k);
    return k;
  }

 private:
  static constexpr std::size_t kAtOnce = 5;
  std::string_view text_;
};

// The stripper fed `text` in the pieces that `cuts` make; with `hold`, a line longer than
// that is gone through as it comes, the text read again where the rule looks ahead.
std::string ByPieces(std::string_view text, const std::vector<std::size_t>& cuts,
                     const StripOptions& options, MaskPath path,
                     std::optional<std::size_t> hold = std::nullopt) {
  TextStripper stripper(options, path);
  TextAgain again(text);
  if (hold) stripper.ReadAheadThrough(&again, 0, *hold);
  std::string out = "x";  // text already there stays
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    stripper.Append(out, text.substr(at, cut - at));
    at = cut;
  }
  stripper.Append(out, text.substr(at));
  stripper.Finish(out);
  return out.substr(1);
}

// Every way of making the masks must give the same text; a way that this machine lacks skips.
class TextStripperTest : public ::testing::TestWithParam<MaskPath> {
 protected:
  void SetUp() override {
    if (!HasMaskPath(GetParam())) GTEST_SKIP() << "this machine has no such vector unit";
  }

  std::string ByPieces(std::string_view text, const std::vector<std::size_t>& cuts) const {
    return tarvelin::ByPieces(text, cuts, {}, GetParam());
  }
};

struct LineCase {
  const char* name;
  std::string line;
  std::string want;  // the converted text of the line alone
};

// The rule on single lines, each also followed by every kind of end.
TEST_P(TextStripperTest, AppliesTheLineRule) {
  const LineCase cases[] = {
      {"Empty", "", ""},
      {"OnlySemicolon", ";", ""},
      {"SeveralSemicolons", ";;;", ""},
      {"SemicolonAndNote", "; a note", ""},
      {"BlanksThenComment", " \t ; note", " \t \r\n"},
      {"InstructionBlankComment", "mov ax, bx ; copy", "mov ax, bx \r\n"},
      {"NoSemicolonTrailingBlanks", "  int 21h  ", "  int 21h  \r\n"},
      {"ThreeSemicolons", "ab;cd;ef;gh", "ab\r\n"},
      {"QuotedSemicolon", "msg db 'a;b', 0", "msg db 'a\r\n"},
      // U+FF1B in UTF-8, and a GBK text: neither holds the byte 0x3B.
      {"FullWidthSemicolon", "mov ax, 1 \xEF\xBC\x9B x", "mov ax, 1 \xEF\xBC\x9B x\r\n"},
      {"GbkBeforeAndAfter", "\xCA\xFD\xBE\xDD db 1;\xCB\xB5\xC3\xF7", "\xCA\xFD\xBE\xDD db 1\r\n"},
      {"UndecodableBytes", "\x81\xFE\xFF;x", "\x81\xFE\xFF\r\n"},
      {"NulBytes", std::string("a\0b;c", 5), std::string("a\0b\r\n", 5)},
      {"MarkAfterManyBytes", std::string(77, 'x') + ";", std::string(77, 'x') + "\r\n"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ByPieces(c.line, {}), c.want);
    for (const char* end : {"\r\n", "\r", "\n"}) {
      EXPECT_EQ(ByPieces(c.line + end, {}), c.line.empty() ? "\r\n" : c.want);
    }
  }
}

TEST_P(TextStripperTest, LinesOfAnyLengthFollowTheRule) {
  for (const std::size_t n : {std::size_t{32767}, std::size_t{32768}, std::size_t{70000}}) {
    SCOPED_TRACE(n);
    const std::string whole(n, 'a');
    EXPECT_EQ(ByPieces(whole, {}), whole + "\r\n");
    std::string cut = whole;
    cut.back() = ';';
    EXPECT_EQ(ByPieces(cut, {}).size(), n - 1 + 2);
  }
}

// Texts where lines, ends and marks meet at every cut of one or two pieces.
TEST_P(TextStripperTest, GivesTheByteRuleAtEveryCut) {
  const std::string texts[] = {
      "",
      "\r\n",
      "\r",
      "\n\n\r\r\n\r",
      ";",
      "a",
      ";x\r\nkeep\r\n  ;c\r\nmov ax, 1 ; c ; d\r\n;\r\n\r\nlast",
      "a;b\rc;d\ne;\r\n;f\n\r;g\rh",
      "\xCA\xFD db 1;\xCB\xB5\r\n\x81;\xFE\r\n\xEF\xBC\x9B\r\n",
      "x\r\r\n\n;\r;;\n;\r\n",
  };
  for (std::size_t k = 0; k < std::size(texts); ++k) {
    SCOPED_TRACE(k);
    const std::string& text = texts[k];
    const std::string want = ExpectedBytes(text);
    EXPECT_EQ(ByPieces(text, {}), want);
    for (std::size_t a = 0; a <= text.size(); ++a) {
      for (std::size_t b = a; b <= text.size(); ++b) {
        ASSERT_EQ(ByPieces(text, {a, b}), want) << "cuts at " << a << ", " << b;
      }
    }
  }
}

TEST_P(TextStripperTest, GivesTheByteRuleOnLongTexts) {
  // Few distinct bytes, so that ends, CR LF pairs and marks fall on every position of a
  // word and across words and blocks; lines from empty to far longer than a block.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const char alphabet[] = {'\r', '\n', ';', 'a', ' ', '\x80', '\xFF'};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    const std::size_t n = next() % (round < 40 ? 300 : 20000);
    const unsigned spread = 1 + round % 7;  // how often the special bytes come
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned r = next() % (7 * spread);
      text += r < 7 ? alphabet[r] : (round % 3 == 0 ? ';' : 'b');
      if (round % 5 == 0 && r < 2) text += "\r\n";
    }
    if (round % 4 == 1) text += std::string(9000, 'q');  // a line across blocks
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < text.size();) {
      at += 1 + next() % (round % 2 == 0 ? 70 : 5000);
      if (at < text.size()) cuts.push_back(at);
    }
    const std::string want = ExpectedBytes(text);
    ASSERT_EQ(ByPieces(text, cuts), want);
    ASSERT_EQ(ByPieces(text, {}), want);
  }
}

TEST_P(TextStripperTest, GrowsLinearly) {
  // A million lines in one piece and in many: quadratic copying would take minutes here.
  std::string in;
  for (int i = 0; i < 1000000; ++i) in += "mov ax, bx ; c\n";
  EXPECT_EQ(ByPieces(in, {}).size(), 1000000u * 13);
  std::vector<std::size_t> cuts;
  for (std::size_t at = 4093; at < in.size(); at += 4093) cuts.push_back(at);
  EXPECT_EQ(ByPieces(in, cuts).size(), 1000000u * 13);
}

INSTANTIATE_TEST_SUITE_P(Paths, TextStripperTest,
                         ::testing::Values(MaskPath::kBest, MaskPath::kScalar, MaskPath::kSse2,
                                           MaskPath::kAvx2),
                         [](const auto& p) {
                           switch (p.param) {
                             case MaskPath::kBest:
                               return std::string("Best");
                             case MaskPath::kScalar:
                               return std::string("Scalar");
                             case MaskPath::kSse2:
                               return std::string("Sse2");
                             case MaskPath::kAvx2:
                               return std::string("Avx2");
                           }
                           return std::string("Unknown");
                         });

TEST(MaskPathTest, TheBestAndTheScalarAreAlwaysThereAndAMissingOneIsRefused) {
  EXPECT_TRUE(HasMaskPath(MaskPath::kBest));
  EXPECT_TRUE(HasMaskPath(MaskPath::kScalar));
#if defined(__x86_64__)
  EXPECT_TRUE(HasMaskPath(MaskPath::kSse2));
#endif
  for (const MaskPath path : {MaskPath::kSse2, MaskPath::kAvx2}) {
    if (!HasMaskPath(path)) {
      EXPECT_THROW(TextStripper{path}, std::invalid_argument);
    }
  }
}

// --quotes and --keep-lines, as whole texts: each row is a trap of the rule.
enum Flags : unsigned { kQuotes = 1, kKeepLines = 2 };

struct OptionCase {
  const char* name;
  unsigned flags;
  const char* charset;  // whose double-byte characters the rule reads ("" for none)
  std::string in;
  std::string want;
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

StripOptions OptionsOf(const OptionCase& c) {
  StripOptions o;
  o.quotes = (c.flags & kQuotes) != 0;
  o.keep_lines = (c.flags & kKeepLines) != 0;
  o.chars = DoubleByteCharsOf(c.charset);
  return o;
}

// 0x95 leads a character in GBK, Big5 and Shift_JIS alike; 0x60 and 0x5C follow it there.
const OptionCase kOptionCases[] = {
    // Literals that hold the mark.
    {"SingleQuoted", kQuotes, "", "db 'a;b'", "db 'a;b'\r\n"},
    {"DoubleQuotedThenComment", kQuotes, "", "db \"c;d\" ; x", "db \"c;d\" \r\n"},
    {"CharacterConstant", kQuotes, "", "mov al, ';'", "mov al, ';'\r\n"},
    {"AfterAHash", kQuotes, "", "lda #';' ; x", "lda #';' \r\n"},
    {"LiteralAtTheLineStart", kQuotes, "", "';';c\r\n\"a;b\"", "';'\r\n\"a;b\"\r\n"},
    {"EmptyLiteral", kQuotes, "", "db '';x", "db ''\r\n"},
    {"OtherQuotesInside", kQuotes, "", "db \"it's;\" ; c\r\ndb '`;\"' ;c",
     "db \"it's;\" \r\ndb '`;\"' \r\n"},
    // A literal closes at the next equal quote; the one right after opens the next.
    {"DoubledSingleQuote", kQuotes, "", "db 'it''s;x' ;c", "db 'it''s;x' \r\n"},
    {"DoubledDoubleQuote", kQuotes, "", "db \"say \"\"hi;\"\"\" ;c", "db \"say \"\"hi;\"\"\" \r\n"},
    {"WordAfterALiteral", kQuotes, "", "db 'a'b';c", "db 'a'b'\r\n"},
    // Apostrophes inside words open nothing.
    {"ZilogAlternateRegister", kQuotes, "", "ex af,af' ; it's", "ex af,af' \r\n"},
    {"DigitSeparatorAndRadix", kQuotes, "", "dw 1'000 ; 'x'\r\nmov a, H'1F' ;'c'",
     "dw 1'000 \r\nmov a, H'1F' \r\n"},
    {"AfterAnUnderscore", kQuotes, "", "x_'a;b'", "x_'a\r\n"},
    // Quotes in a comment never matter, even in pairs across the mark.
    {"ApostropheInAComment", kQuotes, "", "mov ax, 1 ; don't", "mov ax, 1 \r\n"},
    {"QuotesAcrossTheMark", kQuotes, "", "cmp al, 'x' ; isn't 'it'\r\nnop ; 'a' \"b;\"",
     "cmp al, 'x' \r\nnop \r\n"},
    // A quote that does not close on its line is an ordinary byte; none carries over.
    {"UnclosedQuote", kQuotes, "", "db 'open ; rest", "db 'open \r\n"},
    {"UnclosedThenClosed", kQuotes, "", "db 'x, \"a;b\"", "db 'x, \"a;b\"\r\n"},
    {"NoLiteralAcrossLines", kQuotes, "", "db 'a;\r\nb';c\nd';\re'", "db 'a\r\nb'\r\nd'\r\ne'\r\n"},
    {"CommentOnlyLineStillDropped", kQuotes, "", ";'a;b'\r\nx", "x\r\n"},
    // Backquotes: backslash escapes apply.
    {"BackquoteEscapedQuote", kQuotes, "", "db `a\\`;b` ;c", "db `a\\`;b` \r\n"},
    {"BackquoteEscapedBackslash", kQuotes, "", "db `a\\\\`;b`", "db `a\\\\`\r\n"},
    {"BackquoteNeverClosed", kQuotes, "", "db `a\\`;b\r\ndb `x\\", "db `a\\`\r\ndb `x\\\r\n"},
    {"BackslashOutsideBackquotes", kQuotes, "", "db 'a\\';b'", "db 'a\\'\r\n"},
    // A 0x60 that is the second byte of a character is part of it; under C it is a backquote.
    {"SecondByteBackquoteGbk", kQuotes, "GBK", "db \x95`;`", "db \x95`\r\n"},
    {"SecondByteBackquoteBig5", kQuotes, "BIG5", "db \x95`;`", "db \x95`\r\n"},
    {"SecondByteBackquoteShiftJis", kQuotes, "SHIFT_JIS", "db \x95`;`", "db \x95`\r\n"},
    {"SameBytesUnderC", kQuotes, "", "db \x95`;`", "db \x95`;`\r\n"},
    {"SecondByteInsideABackquoteGbk", kQuotes, "GBK", "db `\x95`;`", "db `\x95`;`\r\n"},
    {"SecondByteInsideABackquoteUnderC", kQuotes, "", "db `\x95`;`", "db `\x95`\r\n"},
    {"SecondByteBackslashShiftJis", kQuotes, "SHIFT_JIS", "db `\x95\\`;`x", "db `\x95\\`\r\n"},
    {"SecondByteBackslashUnderC", kQuotes, "", "db `\x95\\`;`x", "db `\x95\\`;`x\r\n"},
    {"SecondByteLetterOpensGbk", kQuotes, "GBK",
     "db \x95"
     "A'a;b'",
     "db \x95"
     "A'a;b'\r\n"},
    {"LetterUnderCOpensNothing", kQuotes, "",
     "db \x95"
     "A'a;b'",
     "db \x95"
     "A'a\r\n"},
    {"TwoLeadsMakeOneCharacter", kQuotes, "GBK", "db \x95\x95`;`", "db \x95\x95`;`\r\n"},
    {"UnchangedWithoutQuotes", 0, "GBK", "db 'a;b' ; c", "db 'a\r\n"},
    // --keep-lines: every line stays, so every line keeps its number.
    {"CommentLinesBecomeEmpty", kKeepLines, "", ";a\r\nb;c\r\n;\n;x", "\r\nb\r\n\r\n\r\n"},
    {"EmptyInputStaysEmpty", kKeepLines, "", "", ""},
    {"BothOptions", kQuotes | kKeepLines, "", "; 'x'\r\ndb ';' ; c\r\n;", "\r\ndb ';' \r\n\r\n"},
};

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

// The model first, then the stripper on every mask path, the text cut once or twice anywhere.
TEST_P(OptionTest, ModelAndStripperGiveTheRuleAtEveryCut) {
  const OptionCase& c = GetParam();
  const StripOptions options = OptionsOf(c);
  ASSERT_EQ(ExpectedBytes(c.in, options), c.want);
  for (const MaskPath path : {MaskPath::kScalar, MaskPath::kSse2, MaskPath::kAvx2}) {
    if (!HasMaskPath(path)) continue;
    SCOPED_TRACE(static_cast<int>(path));
    for (std::size_t a = 0; a <= c.in.size(); ++a) {
      for (std::size_t b = a; b <= c.in.size(); ++b) {
        ASSERT_EQ(ByPieces(c.in, {a, b}, options, path), c.want) << "cuts at " << a << ", " << b;
      }
    }
  }
  // No line held: each is gone through as its pieces come, reading ahead.
  for (std::size_t a = 0; a <= c.in.size(); ++a) {
    for (std::size_t b = a; b <= c.in.size(); ++b) {
      ASSERT_EQ(ByPieces(c.in, {a, b}, options, MaskPath::kBest, 0), c.want)
          << "cuts at " << a << ", " << b;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Options, OptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The assemblers' comment syntaxes, with --cpp, --trim and --keep-lines, as whole texts.
enum SyntaxFlags : unsigned { kCpp = 1, kTrim = 2, kKeep = 4, kQuote = 8 };

struct SyntaxCase {
  const char* name;
  Syntax syntax;
  unsigned flags;
  std::string in;
  std::string want;
};

void PrintTo(const SyntaxCase& c, std::ostream* os) { *os << c.name; }

StripOptions OptionsOf(const SyntaxCase& c) {
  StripOptions o;
  o.syntax = c.syntax;
  o.cpp = (c.flags & kCpp) != 0;
  o.trim = (c.flags & kTrim) != 0;
  o.keep_lines = (c.flags & kKeep) != 0;
  o.quotes = (c.flags & kQuote) != 0;
  return o;
}

constexpr Syntax kX86 = Syntax::kGasX86, kArm = Syntax::kGasArm, kA64 = Syntax::kGasAarch64,
                 kRv = Syntax::kGasRiscv, kNasm = Syntax::kNasm;

const SyntaxCase kSyntaxCases[] = {
    // Each checked on the real assemblers.
    {"X86Hash", kX86, 0, "movl $1, %eax # set", "movl $1, %eax \r\n"},
    {"X86TwoStatements", kX86, 0, "nop; ret # two statements", "nop; ret \r\n"},
    {"X86CharSemicolon", kX86, 0, "mov $';, %al # char constant", "mov $';, %al \r\n"},
    {"X86CharHash", kX86, 0, "mov $'#, %al", "mov $'#, %al\r\n"},
    {"X86String", kX86, 0, ".ascii \"a;b#c\\\"#\" # c", ".ascii \"a;b#c\\\"#\" \r\n"},
    {"X86BlockFirst", kX86, 0, "/* a ; b */ nop", " nop\r\n"},
    {"X86BlockAcrossLines", kX86, 0, "nop /* one\ntwo ; */ ret", "nop \r\n ret\r\n"},
    {"X86BlockBetween", kX86, 0, "movl $1,/**/%eax", "movl $1, %eax\r\n"},
    {"X86CommentLines", kX86, 0, "# 12 \"x.c\"\n  # note\nnop", "nop\r\n"},
    {"X86Divide", kX86, 0, "mov $8/2, %eax", "mov $8/2, %eax\r\n"},
    {"ArmAt", kArm, 0, "mov r0, #1 @ c", "mov r0, #1 \r\n"},
    {"ArmSlashes", kArm, 0, "mov r0, #1 // c", "mov r0, #1 \r\n"},
    {"ArmHashLines", kArm, 0, "# c\n\t# c\nmov r0, #'@", "mov r0, #'@\r\n"},
    {"ArmSemicolon", kArm, 0, "nop ; bx lr @ c", "nop ; bx lr \r\n"},
    {"Aarch64Slashes", kA64, 0, "mov x0, #1 // c", "mov x0, #1 \r\n"},
    {"Aarch64HashLine", kA64, 0, "  # c\nnop ; ret", "nop ; ret\r\n"},
    {"Aarch64CharSlash", kA64, 0, "mov x0, #'/", "mov x0, #'/\r\n"},
    {"RiscvStatements", kRv, 0, "csrr a0, sstatus; li a1, 1; and a0, a0, a1 # c",
     "csrr a0, sstatus; li a1, 1; and a0, a0, a1 \r\n"},
    {"RiscvCharHash", kRv, 0, "li a0, '#", "li a0, '#\r\n"},
    {"CppStringize", kX86, kCpp, "#define STR(x) #x\n.ascii STR(ab) // c",
     "#define STR(x) #x\r\n.ascii STR(ab) \r\n"},
    {"CppContinuedMacro", kX86, kCpp,
     "#define M(a) \\\n  .byte a; \\\n  .byte a # not a comment here\nM(1)",
     "#define M(a) \\\r\n  .byte a; \\\r\n  .byte a # not a comment here\r\nM(1)\r\n"},
    {"CppIfAndCommentLine", kX86, kCpp, "#if 1 /* c */\n# a comment line\nnop\n#endif",
     "#if 1 \r\nnop\r\n#endif\r\n"},
    {"CppArm", kArm, kCpp, "#define R r0 // c\nmov R, #1 @ c", "#define R r0 \r\nmov R, #1 \r\n"},
    // Literals: what opens them, what ends them, and that none crosses a line.
    {"CharEscapedQuote", kX86, 0, "mov $'\\'', %al # c", "mov $'\\'', %al \r\n"},
    {"CharBackslashHash", kX86, 0, "mov $'\\#, %al # c", "mov $'\\#, %al \r\n"},
    {"CharTakesNoLineEnd", kX86, 0, "mov $'\n# c\nx '", "mov $'\r\nx '\r\n"},
    {"StringEndsAtTheLine", kX86, 0, ".ascii \"a # b\n# c\n\"", ".ascii \"a # b\r\n\"\r\n"},
    {"StringEscapedBackslash", kX86, 0, ".ascii \"a\\\\\" # c", ".ascii \"a\\\\\" \r\n"},
    {"StringHoldsBlock", kX86, 0, ".ascii \"/*\" /* c */ nop", ".ascii \"/*\"   nop\r\n"},
    {"BlockHoldsQuote", kX86, 0, "nop /* ' \" */ # c", "nop   \r\n"},
    {"ArmHashInsideNotFirst", kArm, 0, "ldr r0, =0x1 # not a comment",
     "ldr r0, =0x1 # not a comment\r\n"},
    {"ArmAtInString", kArm, 0, ".ascii \"a@b//c\" @ c", ".ascii \"a@b//c\" \r\n"},
    {"Aarch64AtIsText", kA64, 0, "add x0, x1, x2 @ not", "add x0, x1, x2 @ not\r\n"},
    {"X86SlashesAreText", kX86, 0, "mov $4//2, %eax", "mov $4//2, %eax\r\n"},
    {"RiscvSlashesWithCpp", kRv, kCpp, "li a0, 1 // c", "li a0, 1 \r\n"},
    // Block comments: the lines inside go, the stand-in blank needs text on both sides.
    {"BlockInnerLinesGo", kX86, 0, "/* a\n b\n\n c */\nnop", "nop\r\n"},
    {"BlockInnerLinesKept", kX86, kKeep, "/* a\n b\n c */ nop\n# d", "\r\n\r\n nop\r\n\r\n"},
    {"BlockCloseLeavesBlanks", kX86, 0, "nop /* a\n */  \nret", "nop \r\nret\r\n"},
    {"BlockAtTheLineEnd", kX86, 0, "nop /* c */\nret", "nop \r\nret\r\n"},
    {"BlockBeforeAComment", kX86, 0, "nop/**/# c", "nop\r\n"},
    {"TwoBlocksOneBlank", kX86, 0, "nop/**//* */ret", "nop ret\r\n"},
    {"StarsInABlock", kX86, 0, "/***/nop /* ** */x /*/ */y", "nop  x  y\r\n"},
    {"NoBlockInAnOpenComment", kX86, 0, "nop # /* c\nret", "nop \r\nret\r\n"},
    {"UnclosedBlockAtTheEnd", kX86, 0, "nop\n/* a\nb", "nop\r\n"},
    {"HashAfterABlockIsFirst", kArm, 0, "/* c */ # d\nmov r0, #1", "mov r0, #1\r\n"},
    // --trim: the blanks in front of a comment go, and a line left blank with them.
    {"TrimBeforeAHash", kX86, kTrim, "movl $1, %eax \t # set", "movl $1, %eax\r\n"},
    {"TrimKeepsOtherBlanks", kX86, kTrim, "  nop  ", "  nop  \r\n"},
    {"TrimBlock", kX86, kTrim, "nop   /* c */ ret\nnop /* a\nb */", "nop  ret\r\nnop\r\n"},
    {"TrimKeepLines", kArm, kTrim | kKeep, "  @ c\nnop  @ c", "\r\nnop\r\n"},
    {"NasmTrim", kNasm, kTrim, "mov ax, 1 \t; c\n   ; c\n;c\n  \nx;", "mov ax, 1\r\n  \r\nx\r\n"},
    {"NasmTrimKeepLines", kNasm, kTrim | kKeep, "  ; c\nmov ax, 1 ; c", "\r\nmov ax, 1\r\n"},
    {"NasmTrimQuotes", kNasm, kTrim | kQuote, "db 'a;b'  ; c\n  ; c\n' ;'", "db 'a;b'\r\n' ;'\r\n"},
    {"NasmWithoutTrimUnchanged", kNasm, 0, "   ; c\nx  ; c", "   \r\nx  \r\n"},
    {"QuotesChangeNothingInGas", kX86, kQuote, "mov $';, %al # c", "mov $';, %al \r\n"},
    // The preprocessor: directive names, what a directive keeps, what a `\` joins.
    {"CppNameWithBlanks", kX86, kCpp, "#  define X 1 # c\n#\tifdef X\n# endif",
     "#  define X 1 # c\r\n#\tifdef X\r\n# endif\r\n"},
    {"CppNotAName", kX86, kCpp, "#defined x\n#includes\n#\n# 1 \"a.S\"\nnop", "nop\r\n"},
    {"CppDirectiveKeepsQuoteAndAt", kArm, kCpp, "#define Q 'a @ x\nmov r0, #'@",
     "#define Q 'a @ x\r\nmov r0, #'@\r\n"},
    {"CppDirectiveString", kX86, kCpp, "#include \"a//b.h\" // c", "#include \"a//b.h\" \r\n"},
    {"CppHashFirstOnlyOnce", kArm, kCpp, "mov r0, r1 \\\n#1\n#1", "mov r0, r1 \\\r\n#1\r\n"},
    {"CppJoinedCommentGoes", kX86, kCpp, "nop // c \\\nret\nnop", "nop \r\nnop\r\n"},
    {"CppJoinedLineStays", kX86, kCpp, "nop \\\n  # c\nret", "nop \\\r\n\r\nret\r\n"},
    {"CppDirectiveBlockComment", kX86, kCpp, "#define A 1 /* a\n b */\nnop",
     "#define A 1 \r\nnop\r\n"},
    {"NoCppNoDirective", kX86, 0, "#define X 1\nnop // c", "nop // c\r\n"},
    {"CppWithoutNameDirective", kA64, kCpp, "#if X\n  #endif\n#x", "#if X\r\n  #endif\r\n"},
    // Every line end, and only CR LF out.
    {"EveryEnd", kRv, 0, "a # c\rb\n# c\r\nc /* \r */d", "a \r\nb\r\nc \r\nd\r\n"},
    {"CrLfInsideABlock", kX86, kKeep, "/*\r\n\r*/x\n", "\r\n\r\nx\r\n"},
};

class SyntaxTest : public ::testing::TestWithParam<SyntaxCase> {};

// The model first, then the stripper on every mask path, the text cut once or twice anywhere.
TEST_P(SyntaxTest, ModelAndStripperGiveTheRuleAtEveryCut) {
  const SyntaxCase& c = GetParam();
  const StripOptions options = OptionsOf(c);
  ASSERT_EQ(ExpectedBytes(c.in, options), c.want);
  for (const MaskPath path : {MaskPath::kScalar, MaskPath::kSse2, MaskPath::kAvx2}) {
    if (!HasMaskPath(path)) continue;
    SCOPED_TRACE(static_cast<int>(path));
    for (std::size_t a = 0; a <= c.in.size(); ++a) {
      for (std::size_t b = a; b <= c.in.size(); ++b) {
        ASSERT_EQ(ByPieces(c.in, {a, b}, options, path), c.want) << "cuts at " << a << ", " << b;
        ASSERT_EQ(ByPieces(c.in, {a, b}, options, path, 0), c.want)
            << "no line held, cuts at " << a << ", " << b;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Syntaxes, SyntaxTest, ::testing::ValuesIn(kSyntaxCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Random texts of the bytes that the syntaxes read, block comments and lines across words
// and blocks, against the model under every syntax and option.
TEST(SyntaxTest, StripperGivesTheModelOnLongTexts) {
  std::uint32_t seed = 4242;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const char* const alphabet[] = {"\r", "\n", "\r\n", "#",       "'",    "\"",  "/",
                                  "*",  "/*", "*/",   "//",      "@",    "\\",  ";",
                                  " ",  "\t", "a",    "#define", "# if", "\\\n"};
  const Syntax syntaxes[] = {kX86, kArm, kA64, kRv, kNasm};
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    const std::size_t n = next() % (round < 150 ? 200 : 8000);
    const unsigned spread = 1 + round % 4;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = next() % (std::size(alphabet) * spread);
      text += r < std::size(alphabet) ? alphabet[r] : (round % 3 == 0 ? " " : "b");
      if (round % 9 == 0 && r < 1) text += std::string(3000, 'q');  // a line across blocks
    }
    StripOptions options;
    options.syntax = syntaxes[round % 5];
    options.cpp = round / 5 % 2 == 1;
    options.trim = round / 10 % 2 == 1 || options.syntax == kNasm;
    options.keep_lines = round / 20 % 2 == 1;
    options.quotes = round % 7 == 0;
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < text.size();) {
      at += 1 + next() % (round % 2 == 0 ? 40 : 3000);
      if (at < text.size()) cuts.push_back(at);
    }
    const std::string want = ExpectedBytes(text, options);
    for (const MaskPath path : {MaskPath::kScalar, MaskPath::kBest}) {
      ASSERT_EQ(ByPieces(text, cuts, options, path), want) << ::testing::PrintToString(text);
      ASSERT_EQ(StripText(text, options, path), want);
    }
  }
}

// Each two-byte mark, escape and character constant across the edge of the 1024 bytes whose
// masks the stripper makes at once, and across a piece's edge there, under every syntax.
TEST(SyntaxTest, MarksAcrossTheMaskBlocksEdgeGiveTheModel) {
  const char* const tokens[] = {"/* a */ b",        "/*\n*/x", "*/ y", "'\\'' # c", "'#'",
                                "\"a\\\"#\" # c",   "// c",    "# c",  "@ c",       "\\\n# c",
                                "#define X \\\n 'y"};
  for (const Syntax syntax : {kX86, kArm, kA64, kRv, kNasm}) {
    for (const bool cpp : {false, true}) {
      StripOptions options;
      options.syntax = syntax;
      options.cpp = cpp;
      options.trim = true;
      for (const char* token : tokens) {
        for (std::size_t at = 1018; at <= 1030; ++at) {
          SCOPED_TRACE(::testing::Message() << static_cast<int>(syntax) << (cpp ? " cpp " : " ")
                                            << token << " at " << at);
          const std::string text =
              "nop /* x */\n" + std::string(at - 12, 'a') + token + "\nret # c\n";
          const std::string want = ExpectedBytes(text, options);
          ASSERT_EQ(ByPieces(text, {}, options, MaskPath::kBest), want);
          ASSERT_EQ(ByPieces(text, {at + 1}, options, MaskPath::kBest), want);
          ASSERT_EQ(ByPieces(text, {1024}, options, MaskPath::kScalar), want);
        }
      }
    }
  }
}

// Blanks that wait for the next piece are counted, not kept: a line of a hundred million
// blanks, in pieces, before a comment or before text.
TEST(SyntaxTest, BlanksAcrossPiecesAreNotHeldByte_by_byte) {
  StripOptions options;
  options.syntax = kX86;
  options.trim = true;
  const std::string piece(1 << 20, ' ');
  for (const char* tail : {"# c\n", "nop\n"}) {
    SCOPED_TRACE(tail);
    TextStripper stripper(options);
    std::string text = "x";
    for (int i = 0; i < 100; ++i) {
      stripper.Append(text, piece);
      ASSERT_EQ(text.size(), 1u);
    }
    stripper.Append(text, tail);
    stripper.Finish(text);
    EXPECT_EQ(text.size(), tail[0] == '#' ? 1u : 1u + 100 * piece.size() + 5);
  }
}

// Lines of a million quotes that never close, or of many literals: quadratic scanning would
// take hours here.
TEST(OptionTest, StaysLinearOnLinesOfManyQuotes) {
  StripOptions options;
  options.quotes = true;
  std::string escaped;  // each backquote escaped for every one before it: none closes
  for (int i = 0; i < 300000; ++i) escaped += "\\`";
  std::string literals;
  for (int i = 0; i < 300000; ++i) literals += "'a;' ";
  for (const std::string& line : {escaped, literals, std::string(1000000, '\'')}) {
    std::string in = line + ";x\r\n" + line + "\n";
    EXPECT_EQ(StripText(in, options), line + "\r\n" + line + "\r\n");
  }
}

// Random texts of the bytes that the options read, long lines and literals across words and
// blocks, against the model under every combination and code page.
TEST(OptionTest, StripperGivesTheModelOnLongTexts) {
  std::uint32_t seed = 777;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const char alphabet[] = {'\r', '\n', ';', '\'', '"', '`', '\\', 'a', ' ', '_', '\x95', '\xA1'};
  const char* charsets[] = {"", "GBK", "BIG5", "SHIFT_JIS"};
  for (int round = 0; round < 80; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    const std::size_t n = next() % (round < 50 ? 400 : 30000);
    const unsigned spread = 1 + round % 5;  // how often the special bytes come
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = next() % (std::size(alphabet) * spread);
      text += r < std::size(alphabet) ? alphabet[r] : (round % 3 == 0 ? '`' : 'b');
      if (round % 7 == 0 && r < 1) text += std::string(5000, 'q');  // a line across blocks
    }
    StripOptions options;
    options.quotes = round % 4 != 3;
    options.keep_lines = round % 2 == 1;
    options.chars = DoubleByteCharsOf(charsets[round % 4]);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < text.size();) {
      at += 1 + next() % (round % 2 == 0 ? 70 : 5000);
      if (at < text.size()) cuts.push_back(at);
    }
    const std::string want = ExpectedBytes(text, options);
    for (const MaskPath path : {MaskPath::kScalar, MaskPath::kBest}) {
      ASSERT_EQ(ByPieces(text, cuts, options, path), want);
      ASSERT_EQ(StripText(text, options, path), want);
    }
    // Lines held no longer than a few bytes: gone through as they come, reading ahead.
    for (const bool trim : {false, true}) {
      StripOptions o = options;
      o.trim = trim;
      ASSERT_EQ(ByPieces(text, cuts, o, MaskPath::kBest, round % 3), ExpectedBytes(text, o))
          << (trim ? "trim" : "");
    }
  }
}

}  // namespace
}  // namespace tarvelin
