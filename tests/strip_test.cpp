#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "strip/strip.h"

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
        LineCase{"Empty", u"", false, u""},
        LineCase{"OnlySemicolon", u";", true, u""},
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

}  // namespace
}  // namespace tarvelin
