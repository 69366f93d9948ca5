// The codec engine over code pages built here: UTF-8, a double-byte table and the probing
// codec. Whatever the bytes, they decode and encode back to themselves, in any cut into
// blocks; what does not decode becomes U+DC00 + byte.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core_doubles.h"
#include "textfile/codec.h"

namespace tarvelin::testing {
namespace {

// Decodes in blocks of `block` bytes, carrying the state between them.
std::u16string DecodeInBlocks(const Codec& codec, std::string_view bytes, std::size_t block) {
  std::u16string out;
  DecodeState st;
  std::size_t i = 0;
  do {
    const std::size_t n = std::min(block, bytes.size() - i);
    std::u16string units(n + st.count + 8, u'\0');
    units.resize(codec.Decode(bytes.data() + i, n, units.data(), st, false));
    out += units;
    i += n;
  } while (i < bytes.size());
  std::u16string rest(st.count + 8, u'\0');
  rest.resize(codec.Decode(nullptr, 0, rest.data(), st, true));
  return out + rest;
}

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

TEST(CoreCodecTest, AnyBytesComeBackUnchangedInAnyBlocks) {
  const std::vector<std::string> inputs = TrickyInputs();
  for (const NamedCodec& c : CoreCodecs()) {
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const std::string& in = inputs[k];
      SCOPED_TRACE(::testing::Message()
                   << c.name << ", input " << k << ": " << Printable(in.substr(0, 40)));
      const std::u16string whole = c.codec->DecodeAll(in);
      std::string back;
      ASSERT_TRUE(c.codec->EncodeAll(whole, back));
      EXPECT_TRUE(SameBytes(back, in));
      // Cut anywhere, a character waits for the rest of its bytes.
      for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
        EXPECT_EQ(DecodeInBlocks(*c.codec, in, block), whole) << "blocks of " << block;
      }
    }
  }
}

TEST(CoreCodecTest, CharactersAndEscapes) {
  const Codec& table = *CoreCodecs()[1].codec;
  const Codec& probing = *CoreCodecs()[2].codec;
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
      {"table pair", table, "\x82\x41", u"\u4EC1"},
      {"table single byte", table, "\xA2", u"\uFF61"},
      {"table undefined byte", table, "\x80\xFF", u"\xDC80\xDCFF"},
      {"table lead byte at the end", table, "a\x81", u"a\xDC81"},
      {"table lead byte before CR", table, "\x81\r", u"\xDC81\r"},
      {"table bad trail byte", table, "\x81\x7F", u"\xDC81\x7F"},
      // 81 40 and A1 are the same character, which encodes as A1: the pair is kept as bytes.
      {"table pair that would come back as another", table, "\x81\x40\xA1", u"\xDC81@\u4E00"},
      {"probing three bytes", probing, "\x8F\xA1\xA2", u"\u6001"},
      {"probing cut short", probing, "\x8F\xA1", u"\xDC8F\u4E00"},
      {"probing pair", probing, "\x82\x41", u"\u4EC1"},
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
  const Codec& table = *CoreCodecs()[1].codec;
  const Codec& probing = *CoreCodecs()[2].codec;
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
      {"table character outside", table, u"a\u00E9", "a"},
      {"table escape of CR", table, u"a\xDC0D", "a"},
      {"probing character outside", probing, u"\u6001\u00E9", "\x8F\xA1\xA2"},
      {"probing escape of ';'", probing, u"\xDC3B", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    EXPECT_FALSE(c.codec.EncodeAll(c.text, out));
    EXPECT_EQ(out, c.written);
  }
}

// Lines are cut and comments found in the bytes: a code page in which CR, LF or ';' are
// other bytes cannot be read.
TEST(CoreCodecTest, RefusesACodePageThatIsNotAsciiCompatible) {
  class Shifted final : public CodePage {
   public:
    SequenceProbe Probe(const unsigned char* p, std::size_t n) const override {
      SequenceProbe r = base_.Probe(p, n);
      if (n == 1 && p[0] == ';') r.u[0] = u'#';
      return r;
    }
    bool EncodeExactly(const char16_t* u, std::size_t n, std::string& out) const override {
      return base_.EncodeExactly(u, n, out);
    }

   private:
    ToyCodePage base_;
  };
  EXPECT_THROW(Codec::For("shifted", std::make_unique<Shifted>()), std::invalid_argument);
}

}  // namespace
}  // namespace tarvelin::testing
