// The facts of the quotes rule about double-byte code pages, against the system's converter.

#include "textfile/double_byte_chars.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace tarvelin {
namespace {

// The two bytes decode, through the system's converter, as exactly one character.
bool OneCharacter(iconv_t cd, unsigned char lead, unsigned char second) {
  char in[2] = {static_cast<char>(lead), static_cast<char>(second)};
  char out[16];
  char* ip = in;
  char* op = out;
  std::size_t il = 2, ol = sizeof out;
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const bool whole = ::iconv(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0;
  const std::size_t bytes = sizeof out - ol;  // UTF-32: four a character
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
        EXPECT_TRUE(chars.lead[lead] && chars.second[second]) << std::hex << lead << " " << second;
        any_backquote |= second == 0x60;
      }
    }
    EXPECT_EQ(any_backquote, page.backquote_seconds);
    ::iconv_close(cd);
  }
}

}  // namespace
}  // namespace tarvelin
