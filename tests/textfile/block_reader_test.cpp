// The block reader with the stripper over it, as the programs read: the pieces are the file's
// bytes in order, and the converted text is the byte model's in every size of read.

#include "textfile/block_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core_doubles.h"
#include "strip/strip.h"
#include "test_support.h"

namespace tarvelin::testing {
namespace {

// Fails every read after the first `good` ones.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(int good) : good_(good) {}
  std::size_t Read(char* buf, std::size_t n) override {
    if (good_-- <= 0) throw PlatformError(kErrDeviceIo, "read failed", 5, "in.asm");
    buf[0] = 'a';
    return n > 0 ? 1 : 0;
  }

 private:
  int good_;
};

TEST(BlockReaderTest, PiecesAreTheBytesAndTheStripperGivesTheModelInAnyReadSize) {
  const std::string long_line(kBlock + kBlock / 2, 'L');
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"one line end", "\r\n"},
      {"every line end", "a\r\nb\rc\nd\n\re\r\r\nf"},
      {"last line without end", "mov ax, 1 ; c\r\nret"},
      {"CR at the very end", "a\r\nb\r"},
      {"only CRs", "\r\r\r"},
      {"lines longer than a block", long_line + ";\r\n" + long_line + "\r;" + long_line},
      {"CR LF at the end of a block", std::string(kBlock - 1, 'x') + "\r\n" + ";y"},
      {"pair at the end of a block", std::string(kBlock - 1, 'x') + "\x82\x41\r\n"},
      {"lead byte before a line end", "\x81\r\n\x81\n\x81;"},
      {"random", RandomInput(40'000, 1) + ";" + RandomInput(40'000, 3)},
      {"random, many pieces", RandomInput(3 * kBlock, 2)},
  };
  for (const auto& c : cases) {
    const std::string want = ExpectedBytes(c.input);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{64}, kBlock}) {
      // A byte at a time through a megabyte is slow under the sanitizers and proves nothing
      // that three bytes do not.
      if (chunk < 3 && c.input.size() > kBlock) continue;
      SCOPED_TRACE(::testing::Message() << c.name << ", reads of " << chunk);
      BlockReader reader(std::make_unique<MemorySource>(c.input, chunk));
      TextStripper stripper;
      std::string bytes, text;
      for (std::string_view piece; !(piece = reader.TextInput()).empty();) {
        ASSERT_LE(piece.size(), chunk);
        bytes += piece;
        stripper.Append(text, piece);
      }
      stripper.Finish(text);
      EXPECT_TRUE(reader.TextInput().empty()) << "the end stays the end";
      EXPECT_TRUE(SameBytes(bytes, c.input));
      EXPECT_TRUE(SameBytes(text, want));
    }
  }
}

// Once asked, the reader keeps the view it gave last, and each one after it, until the second
// call after it: a caller works on one stretch while the next is read. The kept blocks are
// longer, the first once its last view has gone.
TEST(BlockReaderTest, KeptBlocksHoldEachStretchUntilTheSecondReadAfterIt) {
  const std::string input = RandomInput(3 * kLongBlock + kBlock, 4);
  for (const std::size_t chunk : {std::size_t{1000}, kBlock, 4 * kLongBlock}) {
    SCOPED_TRACE(::testing::Message() << "reads of " << chunk);
    BlockReader reader(std::make_unique<MemorySource>(input, chunk));
    std::string_view before = reader.TextInput();
    std::string before_copy(before), bytes(before);
    reader.KeepTwoBlocks();
    std::size_t longest = 0;
    for (std::string_view now; !(now = reader.TextInput()).empty();) {
      ASSERT_EQ(before, before_copy) << "the stretch before changed under its reader";
      bytes += now;
      before = now;
      before_copy = now;
      longest = std::max(longest, now.size());
    }
    EXPECT_EQ(before, before_copy);
    EXPECT_TRUE(SameBytes(bytes, input));
    EXPECT_EQ(longest, std::min(chunk, kLongBlock));
  }
}

TEST(BlockReaderTest, AFailedReadPassesThrough) {
  BlockReader reader(std::make_unique<FailingSource>(2));
  EXPECT_EQ(reader.TextInput(), "a");
  EXPECT_EQ(reader.TextInput(), "a");
  try {
    reader.TextInput();
    ADD_FAILURE() << "a failed read reads as data";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.number(), kErrDeviceIo);
  }
}

}  // namespace
}  // namespace tarvelin::testing
