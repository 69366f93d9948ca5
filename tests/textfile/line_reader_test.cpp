// The line-end index and the block line reader: every line end wherever it falls against a
// block, in every read size, by every way the machine has of finding line ends.

#include "textfile/line_reader.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "core_doubles.h"
#include "test_support.h"

namespace tarvelin::testing {
namespace {

using Index = std::vector<std::uint32_t>;

// The paths this machine can take, the plain one first.
std::vector<LineEndPath> Paths() {
  std::vector<LineEndPath> paths;
  for (LineEndPath p : {LineEndPath::kScalar, LineEndPath::kSse2, LineEndPath::kAvx2}) {
    if (HasLineEndPath(p)) paths.push_back(p);
  }
  return paths;
}

const char* Name(LineEndPath p) {
  return p == LineEndPath::kScalar ? "scalar" : p == LineEndPath::kSse2 ? "SSE2" : "AVX2";
}

// The index of u[0..n) by `path`. The units after n are LFs: a CR at n-1 must not look at them.
Index ListBy(LineEndPath path, const std::u16string& units) {
  std::u16string padded = units + std::u16string(64, u'\n');
  Index ends(units.size() + 64);
  ends.resize(ListLineEndsBy(path, padded.data(), units.size(), ends.data()));
  return ends;
}

std::u16string Widen(std::string_view bytes) {
  std::u16string u;
  for (char c : bytes) u += static_cast<char16_t>(static_cast<unsigned char>(c));
  return u;
}

// The lines that an index cuts, each ended in CR LF, as the byte model writes a text
// without comments: so the index is checked against the model's own idea of a line.
std::string CutByIndex(const std::u16string& u, const Index& ends) {
  std::string out;
  std::size_t pos = 0;
  for (std::uint32_t e : ends) {
    for (std::size_t i = pos; i < e / 2; ++i) out += static_cast<char>(u[i]);
    out += "\r\n";
    pos = e / 2 + 1 + (e & 1);
  }
  if (pos < u.size()) {
    for (std::size_t i = pos; i < u.size(); ++i) out += static_cast<char>(u[i]);
    out += "\r\n";
  }
  return out;
}

// A line end of each kind at each place where the masks change hands: the ends of a word of
// 64 units, of a batch of 64 words, and of the input.
TEST(LineEndIndexTest, EveryLineEndAtEveryBoundary) {
  struct End {
    std::string_view bytes;
    std::uint32_t mark;  // added to twice the position
  };
  const End kinds[] = {{"\r\n", 1}, {"\r", 0}, {"\n", 0}};
  const std::size_t sizes[] = {1, 2, 63, 64, 65, 127, 128, 129, 4095, 4096, 4097, 8200};
  for (const std::size_t n : sizes) {
    for (const End& end : kinds) {
      for (const std::size_t at :
           {std::size_t{0}, std::size_t{1}, n / 2, std::size_t{62}, std::size_t{63},
            std::size_t{64}, std::size_t{4095}, n - 2, n - 1}) {
        if (at >= n || end.bytes.size() > n - at) continue;
        std::string bytes(n, 'x');
        bytes.replace(at, end.bytes.size(), end.bytes);
        // A CR LF cut by the end of the input is a lone CR here: its LF opens the next piece.
        const Index want = {static_cast<std::uint32_t>(2 * at + end.mark)};
        for (LineEndPath path : Paths()) {
          SCOPED_TRACE(::testing::Message() << Name(path) << ": " << n << " units, "
                                            << (end.mark            ? "CR LF"
                                                : end.bytes == "\r" ? "CR"
                                                                    : "LF")
                                            << " at " << at);
          EXPECT_EQ(ListBy(path, Widen(bytes)), want);
        }
      }
    }
  }
}

TEST(LineEndIndexTest, EmptyInputAndTrailingCr) {
  for (LineEndPath path : Paths()) {
    SCOPED_TRACE(Name(path));
    EXPECT_EQ(ListBy(path, u""), Index{});
    // The LF after the last unit is outside: the CR stays unmarked however long the piece.
    EXPECT_EQ(ListBy(path, u"\r"), Index{0});
    EXPECT_EQ(ListBy(path, std::u16string(63, u'x') + u'\r'), Index{126});
    EXPECT_EQ(ListBy(path, std::u16string(127, u'x') + u'\r'), Index{254});
    // Two CRs are two lines; CR CR LF is a CR and a CR LF; LF CR is two.
    EXPECT_EQ(ListBy(path, u"\r\r"), (Index{0, 2}));
    EXPECT_EQ(ListBy(path, u"\r\r\n"), (Index{0, 3}));
    EXPECT_EQ(ListBy(path, u"\n\r"), (Index{0, 2}));
  }
}

// Random texts of line ends and units that look like them in one byte (0x0D0A, 0x0A0D,
// 0x010D) or in the mask arithmetic (runs of many ends in one word): every path lists the
// same ends, and they are the lines of the byte model.
TEST(LineEndIndexTest, PathsAgreeWithEachOtherAndTheModel) {
  const char16_t alphabet[] = {u'a',   u'\r',  u'\n',  u'\r',  u'\n', 0x0D0A,
                               0x0A0D, 0x010D, 0xFF0A, 0xDC0D, u' '};
#if defined(__SSE2__)
  ASSERT_TRUE(HasLineEndPath(LineEndPath::kSse2)) << "an x86 build without its SSE2 path";
#endif
  // Which were compared depends on the machine: say so in the log.
  std::string taken;
  for (LineEndPath path : Paths()) taken += std::string(" ") + Name(path);
  ::testing::Test::RecordProperty("paths", taken);
  std::cout << "line-end paths compared:" << taken << "\n";
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::uniform_int_distribution<std::size_t> len(0, round < 200 ? 300 : 9000);
    // Some texts only of line ends, some of long lines.
    std::uniform_int_distribution<std::size_t> pick(0, round % 3 == 0 ? 2 : 10);
    std::u16string u(len(rng), u'a');
    for (char16_t& c : u) c = alphabet[pick(rng)];
    if (round % 3 == 1) {
      for (char16_t& c : u) c = (c == u'\r' || c == u'\n') && rng() % 16 != 0 ? u'a' : c;
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << u.size() << " units");
    // An unaligned start, as a piece's units may have.
    const std::u16string shifted = u'x' + u;
    const Index want = ListBy(LineEndPath::kScalar, u);
    for (LineEndPath path : Paths()) {
      EXPECT_EQ(ListBy(path, u), want) << Name(path);
      Index ends(shifted.size() + 64);
      ends.resize(ListLineEndsBy(path, shifted.data() + 1, u.size(), ends.data()));
      EXPECT_EQ(ends, want) << Name(path) << ", unaligned";
    }
    Index ends(u.size() + 64);
    ends.resize(ListLineEnds(u.data(), u.size(), ends.data()));
    EXPECT_EQ(ends, want) << "the reader's own choice";

    // The model knows bytes: its cases use only units below 0x100.
    std::u16string bytes_only = u;
    for (char16_t& c : bytes_only) c = c > 0xFF ? u'b' : c;
    const Index index = ListBy(LineEndPath::kScalar, bytes_only);
    std::string bytes;
    for (char16_t c : bytes_only) bytes += static_cast<char>(c);
    EXPECT_EQ(CutByIndex(bytes_only, index), ExpectedBytes(bytes));
  }
}

std::string ReadAll(const std::string& input, const Codec& codec, std::size_t chunk,
                    std::size_t per_call) {
  LineReader reader(std::make_unique<MemorySource>(input, chunk), codec, "in.asm");
  std::string out;
  auto put = [&](std::u16string_view line) {
    EXPECT_TRUE(codec.EncodeAll(line, out));
    out += "\r\n";
  };
  if (per_call == 1) {
    while (!reader.Eof()) put(reader.LineInput());
    try {
      reader.LineInput();
      ADD_FAILURE() << "a line past the end";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.number(), kErrInputPastEnd);
    }
  } else {
    std::vector<std::u16string_view> lines(per_call);
    while (std::size_t k = reader.LineInputs(lines.data(), per_call)) {
      for (std::size_t i = 0; i < k; ++i) put(lines[i]);
    }
    EXPECT_TRUE(reader.Eof());
  }
  return out;
}

// The reader gives exactly the model's lines, each encoding back to its bytes, in any size
// of read and any number of lines a call: CR LF, characters and escapes cut by a read.
TEST(LineReaderTest, LinesOfTheModelInAnyReadSize) {
  const std::string long_line(kBlock + kBlock / 2, 'L');
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"one line end", "\r\n"},
      {"every line end", "a\r\nb\rc\nd\n\re\r\r\nf"},
      {"last line without end", "mov ax, 1\r\nret"},
      {"CR at the very end", "a\r\nb\r"},
      {"only CRs", "\r\r\r"},
      {"lines longer than a block", long_line + "\r\n" + long_line + "\r" + long_line},
      {"CR LF at the end of a block", std::string(kBlock - 1, 'x') + "\r\n" + "y"},
      {"pair at the end of a block", std::string(kBlock - 1, 'x') + "\x82\x41\r\n"},
      {"lead byte before a line end", "\x81\r\n\x81\n\x81"},
      {"random", RandomInput(40'000, 1)},
      {"random, many pieces", RandomInput(3 * kBlock, 2)},
  };
  const std::size_t chunks[] = {1, 2, 3, 7, 64, kBlock};
  for (const auto& c : cases) {
    const std::string want = ExpectedBytes(c.input);
    for (const NamedCodec& codec : CoreCodecs()) {
      for (const std::size_t chunk : chunks) {
        // A byte at a time through a megabyte is slow under the sanitizers and proves
        // nothing that three bytes do not.
        if (chunk < 3 && c.input.size() > kBlock) continue;
        for (const std::size_t per_call : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
          SCOPED_TRACE(::testing::Message() << c.name << ", " << codec.name << ", reads of "
                                            << chunk << ", " << per_call << " lines a call");
          EXPECT_TRUE(SameBytes(ReadAll(c.input, *codec.codec, chunk, per_call), want));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarvelin::testing
