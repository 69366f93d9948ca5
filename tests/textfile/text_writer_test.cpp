// The encoder and buffered writer: the bytes that reach the sink are the text's, whole
// characters across blocks, and a failure of the sink or of the code page is reported and
// stays reported.

#include "textfile/text_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "core_doubles.h"

namespace tarvelin::testing {
namespace {

// A surrogate pair at every place around the end of the first block that a writer fills.
TEST(TextWriterTest, BytesOfTheTextWithPairsWholeAcrossBlocks) {
  const std::u16string face = u"\U0001F600";
  for (std::size_t at = kBlock / 3 - 16; at < kBlock / 3 + 16; ++at) {
    SCOPED_TRACE(::testing::Message() << "pair at unit " << at);
    const std::u16string text = std::u16string(at, u'a') + face + std::u16string(kBlock, u'b');
    MemorySink sink;
    TextWriter writer(sink, Utf8Codec(), "out.asm");
    ASSERT_NO_THROW(writer.Print(text));
    ASSERT_NO_THROW(writer.Flush());
    std::string want;
    ASSERT_TRUE(Utf8Codec().EncodeAll(text, want));
    EXPECT_TRUE(SameBytes(sink.bytes, want));
  }
  // Many small prints of a double-byte code page come out in order.
  const Codec& table = *CoreCodecs()[1].codec;
  const std::u16string line = table.DecodeAll("mov \x82\x41\xA2, 1\r\n");
  MemorySink sink;
  TextWriter writer(sink, table, "out.asm");
  std::string want;
  for (int i = 0; i < 50'000; ++i) {
    writer.Print(line);
    ASSERT_TRUE(table.EncodeAll(line, want));
  }
  writer.Flush();
  EXPECT_GT(sink.calls, 1);
  EXPECT_TRUE(SameBytes(sink.bytes, want));
}

// The first failure is the sink's own, with its number, at the call that met it or at the
// flush; every call after it reports the same again and writes nothing more.
TEST(TextWriterTest, ASinkFailureIsReportedAndStays) {
  const struct {
    const char* what;
    std::size_t limit;  // bytes that the sink takes before it fails
    std::size_t units;  // of text, printed 1000 at a time
  } cases[] = {
      {"fails at the flush", 0, 100},
      {"fails in the first block", 0, 3 * kBlock},
      {"fails in a later block", kBlock + 10, 4 * kBlock},
      {"fails by one byte at the end", 2 * kBlock, 2 * kBlock + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySink sink(c.limit);
    TextWriter writer(sink, Utf8Codec(), "out.asm");
    const std::u16string text(c.units, u'x');
    int number = 0;
    try {
      for (std::size_t i = 0; i < text.size(); i += 1000) {
        writer.Print(std::u16string_view(text).substr(i, 1000));
      }
      writer.Flush();
    } catch (const PlatformError& e) {
      number = e.number();
    }
    ASSERT_EQ(number, kErrDiskFull) << "the failure was not reported";
    EXPECT_TRUE(writer.failed());
    EXPECT_LE(sink.bytes.size(), c.limit);
    const int calls = sink.calls;
    for (std::u16string_view more : {u"", u"y", u"z\r\n"}) {
      try {
        writer.Print(more);
        ADD_FAILURE() << "a print after the failure succeeded";
      } catch (const PlatformError& e) {
        EXPECT_EQ(e.number(), kErrDiskFull);
      }
    }
    for (int i = 0; i < 2; ++i) {
      try {
        writer.Flush();
        ADD_FAILURE() << "a flush after the failure succeeded";
      } catch (const PlatformError& e) {
        EXPECT_EQ(e.number(), kErrDiskFull);
      }
    }
    EXPECT_EQ(sink.calls, calls) << "written to after the failure";
  }
}

// A character with no code: error 52 at that print, and from then on; nothing is written,
// so a save that fails here leaves no half of a line behind.
TEST(TextWriterTest, AnUnencodableCharacterFailsTheWriter) {
  const Codec& table = *CoreCodecs()[1].codec;
  MemorySink sink;
  TextWriter writer(sink, table, "out.asm");
  writer.Print(u"mov ax, 1\r\n");
  try {
    writer.Print(u"db \u00E9\r\n");
    ADD_FAILURE() << "a character outside the code page was written";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.number(), kErrBadFileNameOrNumber);
  }
  EXPECT_THROW(writer.Print(u"ret\r\n"), PlatformError);
  EXPECT_THROW(writer.Flush(), PlatformError);
  EXPECT_EQ(sink.calls, 0);
}

}  // namespace
}  // namespace tarvelin::testing
