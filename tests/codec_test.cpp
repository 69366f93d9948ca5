/*
 * Checks that a codec turns arbitrary bytes into UTF-16 and back without loss, whatever the
 * charset and however the input is cut. The parameterized tests push data through RoundTrip, which
 * carries one DecodeState across the Decode calls and then encodes the result. Plain tests pin
 * exact characters, the escapes for undecodable bytes and the refusals. The last group compares
 * the DoubleByteChars tables with the system's iconv, pair by pair.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>

#include "linux/locale_codec.h"
#include "test_support.h"
#include "textfile/double_byte_chars.h"

namespace tarvelin {
namespace {

// The chunk must be above zero, or the loop never advances.
std::string RoundTrip(const Codec& codec, const std::string& bytes, std::size_t chunk) {
  // Decode is given no capacity, so the room is set up front: one unit per byte, plus 16 spare.
  std::u16string text(bytes.size() + 16, u'\0');
  DecodeState state;
  std::size_t w = 0;
  for (std::size_t i = 0; i < bytes.size(); i += chunk) {
    const std::size_t n = std::min(chunk, bytes.size() - i);
    w += codec.Decode(bytes.data() + i, n, text.data() + w, state, false);
  }
  // The closing call brings no bytes but marks the end, so a sequence still incomplete in the
  // state, such as a lone final lead byte, comes out instead of being lost.
  w += codec.Decode(nullptr, 0, text.data() + w, state, true);
  text.resize(w);
  std::string back;
  EXPECT_TRUE(codec.EncodeAll(text, back));
  return back;
}

class CodecTest : public ::testing::TestWithParam<const char*> {};

TEST_P(CodecTest, AnyBytesComeBackUnchangedInAnyBlocks) {
  const auto codec = CodecForCharset(GetParam());
  std::string all;
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
    all.push_back(static_cast<char>(255 - b));
  }
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string noise(20000, '\0');
  for (auto& ch : noise) ch = static_cast<char>(rng());
  for (const std::string& bytes : {all, noise, std::string("\xD6\xD0\xCE\xC4;\xE4\xB8\xAD")}) {
    // Blocks of 1 split every multibyte character, blocks of 3 split at shifting places, and 4096
    // takes the short strings whole but the noise in five calls.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      SCOPED_TRACE(chunk);
      EXPECT_EQ(RoundTrip(*codec, bytes, chunk), bytes);
    }
  }
}

TEST_P(CodecTest, AsciiIsItselfAndHighBytesNeverBecomeAscii) {
  const auto codec = CodecForCharset(GetParam());
  EXPECT_EQ(codec->DecodeAll("mov ax, 1 ; c\r\n"), u"mov ax, 1 ; c\r\n");
  for (int b = 0x80; b < 0x100; ++b) {
    const std::u16string t = codec->DecodeAll(std::string(1, static_cast<char>(b)) + ";");
    // A lead byte must not swallow the semicolon after it. If the high byte were dropped, front
    // would be the semicolon, 0x3B, and fail the next check.
    ASSERT_EQ(t.back(), u';') << b;
    EXPECT_GE(t.front(), 0x80) << b;
  }
}

INSTANTIATE_TEST_SUITE_P(CodePages, CodecTest,
                         ::testing::Values("ANSI_X3.4-1968", "UTF-8", "GBK", "GB18030",
                                           "ISO-8859-1", "BIG5"));

TEST(CodecTest, DecodesGbkAndUtf8AsTheirCharacters) {
  EXPECT_EQ(CodecForCharset("GBK")->DecodeAll("\xD6\xD0\xCE\xC4"), u"中文");
  EXPECT_EQ(CodecForCharset("UTF-8")->DecodeAll("\xE4\xB8\xAD\xF0\x9F\x98\x80"), u"中\U0001F600");
}

TEST(CodecTest, UndecodableBytesBecomeEscapes) {
  const auto utf8 = CodecForCharset("UTF-8");
  // Overlong, surrogate, truncated, stray continuation.
  EXPECT_EQ(utf8->DecodeAll("\xC0\x80"), u"\xDCC0\xDC80");
  // Each bad byte becomes its own unit, 0xDC00 plus the byte, so 0xED gives 0xDCED and encoding
  // can restore it.
  EXPECT_EQ(utf8->DecodeAll("\xED\xA0\x80"), u"\xDCED\xDCA0\xDC80");
  EXPECT_EQ(utf8->DecodeAll("a\xE4\xB8"), u"a\xDCE4\xDCB8");
  EXPECT_EQ(utf8->DecodeAll("\x80;"), u"\xDC80;");
  EXPECT_EQ(CodecForCharset("ANSI_X3.4-1968")->DecodeAll("\xD6\xD0"), u"\xDCD6\xDCD0");
  // A lead byte followed by no valid trail byte keeps the next byte as itself.
  EXPECT_EQ(CodecForCharset("GBK")->DecodeAll("\xD6;"), u"\xDCD6;");
}

TEST(CodecTest, RefusesCharactersTheCodePageCannotHold) {
  std::string out;
  EXPECT_FALSE(CodecForCharset("ANSI_X3.4-1968")->EncodeAll(u"a中", out));
  // What was encoded before the refused character stays in the output.
  EXPECT_EQ(out, "a");
  // 0xD800 is a lone surrogate outside the escape range, so it stands for no byte.
  EXPECT_FALSE(CodecForCharset("UTF-8")->EncodeAll(u"\xD800", out));
}

// The two bytes decode, through the system's converter, as exactly one character.
bool OneCharacter(iconv_t cd, unsigned char lead, unsigned char second) {
  char in[2] = {static_cast<char>(lead), static_cast<char>(second)};
  char out[16];
  char* ip = in;
  char* op = out;
  std::size_t il = 2, ol = sizeof out;
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // iconv moves the pointers and lowers the counts as it goes; a bad or incomplete pair returns
  // -1.
  const bool whole = ::iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
  const std::size_t bytes = sizeof out - ol;  // UTF-32: four a character
  // A pair read as two characters, such as a one-byte katakana and an ASCII letter in SHIFT_JIS,
  // writes 8 bytes and is rejected.
  return whole && bytes == 4;
}

// The quotes rule's facts about double-byte code pages, against the system's converter: every
// pair of a high byte and an ASCII byte that it reads as one character is one to the rule too,
// and where the rule knows of none, the converter reads none.
TEST(DoubleByteCharsTest, AgreeWithTheSystemsConverter) {
  struct Page {
    const char* charset;
    bool backquote_seconds;  // some character ends in 0x60
  };
  for (const Page page : {Page{"GBK", true}, Page{"GB18030", true}, Page{"BIG5", true},
                          Page{"BIG5-HKSCS", true}, Page{"SHIFT_JIS", true}, Page{"CP932", true},
                          Page{"CP949", false}, Page{"EUC-JP", false}, Page{"EUC-KR", false},
                          Page{"GB2312", false}, Page{"UTF-8", false}, Page{"ISO-8859-1", false}}) {
    SCOPED_TRACE(page.charset);
    // Naming the byte order keeps iconv from writing a byte order mark, whose four bytes would
    // upset the count in OneCharacter.
    const iconv_t cd = ::iconv_open("UTF-32LE", page.charset);
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    const DoubleByteChars chars = DoubleByteCharsOf(page.charset);
    bool any_backquote = false;
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
      for (unsigned second = 0x20; second < 0x80; ++second) {
        if (!OneCharacter(cd, static_cast<unsigned char>(lead),
                          static_cast<unsigned char>(second))) {
          continue;
        }
        // This holds one way only: the tables may accept pairs that the converter rejects.
        EXPECT_TRUE(chars.lead[lead] && chars.second[second]) << std::hex << lead << " " << second;
        any_backquote |= second == 0x60;
      }
    }
    EXPECT_EQ(any_backquote, page.backquote_seconds);
    ::iconv_close(cd);
  }
}

TEST(CodecTest, LocaleNamesTheCodePage) {
  EXPECT_THROW(CodecForCharset("NO-SUCH-CODE-PAGE"), std::invalid_argument);
}

}  // namespace
}  // namespace tarvelin
