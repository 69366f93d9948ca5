#include "strip/strip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"
#include "textfile/double_byte_chars.h"

namespace tarvelin {
namespace {

struct LineCase {
  const char* name;
  std::u16string line;
  bool dropped;
  std::u16string kept;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class StripLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(StripLineTest, AppliesTheLineRule) {
  const LineCase& c = GetParam();
  const LineOutcome out = StripLine(c.line);
  EXPECT_EQ(out.dropped, c.dropped);
  EXPECT_EQ(std::u16string(out.kept), c.kept);

  std::u16string text = u"before\r\n";
  AppendStripped(text, c.line);
  EXPECT_EQ(text, c.dropped ? u"before\r\n" : u"before\r\n" + c.kept + u"\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StripLineTest,
    ::testing::Values(
        LineCase{"Empty", u"", false, u""}, LineCase{"OnlySemicolon", u";", true, u""},
        LineCase{"SeveralSemicolons", u";;;", true, u""},
        LineCase{"SemicolonAndNote", u"; a note", true, u""},
        LineCase{"BlanksThenComment", u" \t ; note", false, u" \t "},
        LineCase{"InstructionBlankComment", u"mov ax, bx ; copy", false, u"mov ax, bx "},
        LineCase{"NoSemicolonTrailingBlanks", u"  int 21h  ", false, u"  int 21h  "},
        LineCase{"ThreeSemicolons", u"ab;cd;ef;gh", false, u"ab"},
        LineCase{"QuotedSemicolon", u"msg db 'a;b', 0", false, u"msg db 'a"},
        LineCase{"FullWidthSemicolon", u"mov ax, 1 \uFF1B 注释", false, u"mov ax, 1 \uFF1B 注释"},
        LineCase{"LfInsideLine", u"a\nb;c\nd", false, u"a\nb"},
        LineCase{"ChineseBeforeAndAfter", u"数据 db 1;说明", false, u"数据 db 1"},
        LineCase{"LoneSurrogateEscapes", u"\xDC81\xDCFE;x", false, u"\xDC81\xDCFE"},
        // Past every vector width: the mark at the very end, and the mark late in a long run.
        LineCase{"MarkAfterManyUnits", std::u16string(37, u'x') + u";", false,
                 std::u16string(37, u'x')}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(StripLineTest, LinesOfAnyLengthFollowTheRule) {
  for (const std::size_t n : {std::size_t{32767}, std::size_t{32768}, std::size_t{70000}}) {
    SCOPED_TRACE(n);
    const std::u16string whole(n, u'a');
    EXPECT_EQ(StripLine(whole).kept, whole);
    std::u16string cut = whole;
    cut.back() = u';';
    EXPECT_EQ(StripLine(cut).kept.size(), n - 1);
  }
}

TEST(AppendStrippedTest, BuildsConvertedTextInOrder) {
  std::u16string text;
  for (const char16_t* line : {u"", u"; note", u"x"}) AppendStripped(text, line);
  EXPECT_EQ(text, u"\r\nx\r\n");

  std::u16string none;
  for (const char16_t* line : {u";a", u";", u";;b"}) AppendStripped(none, line);
  EXPECT_TRUE(none.empty());
}

TEST(AppendStrippedTest, GrowsLinearly) {
  // A million lines: quadratic copying would take minutes here.
  std::u16string text;
  const std::u16string line = u"mov ax, bx ; c";
  for (int i = 0; i < 1000000; ++i) AppendStripped(text, line);
  EXPECT_EQ(text.size(), 1000000u * 13);
}

// What the reader and AppendStripped make of a text: lines cut at CR LF, CR or LF (a last
// line needs no terminator), each through the line rule.
std::u16string ByLines(std::u16string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t e = i;
    while (e < text.size() && text[e] != u'\r' && text[e] != u'\n') ++e;
    AppendStripped(out, text.substr(i, e - i));
    if (e < text.size() && text[e] == u'\r' && e + 1 < text.size() && text[e + 1] == u'\n') ++e;
    i = e + 1;
  }
  return out;
}

std::u16string ByPieces(std::u16string_view text, const std::vector<std::size_t>& cuts) {
  TextStripper stripper;
  std::u16string out = u"x";  // text already there stays
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    stripper.Append(out, text.substr(at, cut - at));
    at = cut;
  }
  stripper.Append(out, text.substr(at));
  stripper.Finish(out);
  return out.substr(1);
}

// Texts where lines, ends and marks meet the 64-unit words and the blocks of masks.
TEST(TextStripperTest, GivesTheLinesRuleAtEveryCut) {
  const std::u16string texts[] = {
      u"",
      u"\r\n",
      u"\r",
      u"\n\n\r\r\n\r",
      u";",
      u"a",
      u";x\r\nkeep\r\n  ;c\r\nmov ax, 1 ; c ; d\r\n;\r\n\r\nlast",
      u"a;b\rc;d\ne;\r\n;f\n\r;g\rh",
      u"数据 db 1;说明\r\n\xDC81;\xDCFE\r\n\uFF1B\r\n",
      u"x\r\r\n\n;\r;;\n;\r\n",
  };
  for (std::size_t k = 0; k < std::size(texts); ++k) {
    SCOPED_TRACE(k);
    const std::u16string& text = texts[k];
    const std::u16string want = ByLines(text);
    EXPECT_EQ(ByPieces(text, {}), want);
    for (std::size_t a = 0; a <= text.size(); ++a) {
      EXPECT_EQ(ByPieces(text, {a}), want) << "cut at " << a;
      for (std::size_t b = a; b <= text.size(); ++b) {
        ASSERT_EQ(ByPieces(text, {a, b}), want) << "cuts at " << a << ", " << b;
      }
    }
  }
}

TEST(TextStripperTest, GivesTheLinesRuleOnLongTexts) {
  // Few distinct units, so that ends, CR LF pairs and marks fall on every position of a
  // word and across words and blocks; lines from empty to far longer than a block.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const char16_t alphabet[] = {u'\r', u'\n', u';', u'a', u' ', u'\xDC80', u'中'};
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::u16string text;
    const std::size_t n = next() % (round < 40 ? 300 : 20000);
    const unsigned spread = 1 + round % 7;  // how often the special units come
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned r = next() % (7 * spread);
      text += r < 7 ? alphabet[r] : (round % 3 == 0 ? u';' : u'b');
      if (round % 5 == 0 && r < 2) text += u"\r\n";
    }
    if (round % 4 == 1) text += std::u16string(9000, u'q');  // a line across blocks
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < text.size();) {
      at += 1 + next() % (round % 2 == 0 ? 70 : 5000);
      if (at < text.size()) cuts.push_back(at);
    }
    ASSERT_EQ(ByPieces(text, cuts), ByLines(text));
    ASSERT_EQ(ByPieces(text, {}), ByLines(text));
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

TEST_P(OptionTest, ModelGivesTheRule) {
  const OptionCase& c = GetParam();
  EXPECT_EQ(testing::ExpectedBytes(c.in, OptionsOf(c)), c.want);
}

INSTANTIATE_TEST_SUITE_P(Options, OptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarvelin
