// The codec of file names, UTF-8: whatever the bytes, they decode and encode back to
// themselves; what does not decode becomes U+DC00 + byte. And the check that a code page
// keeps the rule's bytes apart, over code pages made up here.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core_doubles.h"
#include "textfile/codec.h"

namespace tarvelin::testing {
namespace {

std::vector<std::string> TrickyInputs() {
  std::vector<std::string> inputs;
  for (std::string_view t : Tokens()) inputs.emplace_back(t);
  // Every byte, alone and before each kind of byte.
  std::string all;
  for (int b = 0; b < 256; ++b) {
    for (int next : {0x00, 0x0D, 0x41, 0x81, 0xA1}) {
      all += static_cast<char>(b);
      all += static_cast<char>(next);
    }
  }
  inputs.push_back(all);
  for (unsigned seed = 0; seed < 20; ++seed) inputs.push_back(RandomInput(600, seed));
  return inputs;
}

TEST(CoreCodecTest, AnyBytesComeBackUnchanged) {
  const std::vector<std::string> inputs = TrickyInputs();
  const Codec& utf8 = Utf8Codec();
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const std::string& in = inputs[k];
    SCOPED_TRACE(::testing::Message() << "input " << k << ": " << Printable(in.substr(0, 40)));
    const std::u16string whole = utf8.DecodeAll(in);
    std::string back;
    ASSERT_TRUE(utf8.EncodeAll(whole, back));
    EXPECT_TRUE(SameBytes(back, in));
  }
}

TEST(CoreCodecTest, CharactersAndEscapes) {
  const struct {
    const char* what;
    const Codec& codec;
    std::string_view bytes;
    std::u16string_view units;
  } cases[] = {
      {"UTF-8 three bytes", Utf8Codec(), "\xE4\xB8\xAD", u"\u4E2D"},
      {"UTF-8 four bytes: a pair", Utf8Codec(), "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"UTF-8 overlong", Utf8Codec(), "\xC0\x80", u"\xDCC0\xDC80"},
      {"UTF-8 surrogate", Utf8Codec(), "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"UTF-8 past U+10FFFF", Utf8Codec(), "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"UTF-8 cut short at the end", Utf8Codec(), "a\xE4\xB8", u"a\xDCE4\xDCB8"},
      {"UTF-8 cut short by a line end", Utf8Codec(), "\xE4\xB8\r\n", u"\xDCE4\xDCB8\r\n"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.codec.DecodeAll(c.bytes), c.units);
    std::string back;
    EXPECT_TRUE(c.codec.EncodeAll(c.units, back));
    EXPECT_EQ(back, c.bytes);
  }
}

// Text that no byte sequence of the code page decodes to is refused where it stands, with
// the bytes before it written: a lone surrogate, a character outside the code page, and a
// made-up escape of an ASCII byte, which must not turn into a ';' or a line end.
TEST(CoreCodecTest, RefusesWhatTheCodePageCannotHold) {
  const struct {
    const char* what;
    const Codec& codec;
    std::u16string_view text;
    std::string_view written;
  } cases[] = {
      {"UTF-8 lone high surrogate", Utf8Codec(), u"ab\xD800", "ab"},
      {"UTF-8 lone low surrogate", Utf8Codec(),
       u"ab\xDFFF"
       u"c",
       "ab"},
      {"UTF-8 escape of ';'", Utf8Codec(), u"a\xDC3B", "a"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_FALSE(c.codec.EncodeAll(c.text, out));
    EXPECT_EQ(out, c.written);
  }
}

// The rule runs on bytes only where `;`, CR and LF are themselves and never part of a
// character: as a single byte, as the second byte of a pair, or the third or fourth of a
// longer sequence, and not after a shift into double bytes.
TEST(CoreCodecTest, KeepsRuleBytesAloneFindsEveryWayOfTakingThemIn) {
  // The toy page with one change to what it makes of a sequence.
  class Changed final : public CodePage {
   public:
    using Change = SequenceProbe (*)(const unsigned char* p, std::size_t n, SequenceProbe r);
    Changed(bool three_byte, Change change) : base_(three_byte), change_(change) {}
    SequenceProbe Probe(const unsigned char* p, std::size_t n) const override {
      return change_(p, n, base_.Probe(p, n));
    }

   private:
    ToyCodePage base_;
    Change change_;
  };
  const auto one_char = [](SequenceProbe r) {
    r = {};
    r.units = 1;
    r.u[0] = 0x5000;
    return r;
  };
  static SequenceProbe (*const make_one)(SequenceProbe) = one_char;
  const struct {
    const char* what;
    bool three_byte;
    Changed::Change change;
    bool keeps;
  } cases[] = {
      {"double bytes", false, [](const unsigned char*, std::size_t, SequenceProbe r) { return r; },
       true},
      {"three bytes", true, [](const unsigned char*, std::size_t, SequenceProbe r) { return r; },
       true},
      {"';' is another character", false,
       [](const unsigned char* p, std::size_t n, SequenceProbe r) {
         if (n == 1 && p[0] == ';') r.u[0] = u'#';
         return r;
       },
       false},
      {"LF starts a sequence", false,
       [](const unsigned char* p, std::size_t n, SequenceProbe r) {
         if (n == 1 && p[0] == '\n') r = SequenceProbe{0, {}, true};
         return r;
       },
       false},
      {"';' as a trail byte", false,
       [](const unsigned char* p, std::size_t n, SequenceProbe r) {
         return n == 2 && p[0] == 0x82 && p[1] == ';' ? make_one(r) : r;
       },
       false},
      {"CR as a third byte", true,
       [](const unsigned char* p, std::size_t n, SequenceProbe r) {
         return n == 3 && p[0] == 0x8F && p[2] == '\r' ? make_one(r) : r;
       },
       false},
      {"';' as a third byte, seen only with the fourth", true,
       [](const unsigned char* p, std::size_t n, SequenceProbe r) {
         if (n == 3 && p[0] == 0x8F && p[2] == ';') return SequenceProbe{0, {}, true};
         return n == 4 && p[0] == 0x8F && p[2] == ';' ? make_one(r) : r;
       },
       false},
      {"';' ';' after a shift", false,
       [](const unsigned char* p, std::size_t n, SequenceProbe r) {
         return n == 5 && p[0] == 0x1B && p[1] == '$' && p[2] == 'B' ? make_one(r) : r;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KeepsRuleBytesAlone(Changed(c.three_byte, c.change)), c.keeps);
  }
}

}  // namespace
}  // namespace tarvelin::testing
