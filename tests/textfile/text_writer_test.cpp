// The buffered writer: the bytes that reach the sink are the text's, in order, and a failure
// of the sink is reported and stays reported.

#include "textfile/text_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "core_doubles.h"

namespace tarvelin::testing {
namespace {

// Prints of every size, around the buffer's end and past it, come out in order and whole.
TEST(TextWriterTest, BytesOfEveryPrintInOrder) {
  const std::string line = "mov \x82\x41\xA2, 1\r\n";
  for (const std::size_t first : {std::size_t{0}, kBlock / 3, kBlock - 1, kBlock, kBlock + 1}) {
    SCOPED_TRACE(::testing::Message() << "first print of " << first);
    MemorySink sink;
    TextWriter writer(sink);
    std::string want(first, '\xFF');
    writer.Print(want);
    for (int i = 0; i < 50'000; ++i) {
      writer.Print(line);
      want += line;
    }
    const std::string big(2 * kBlock + 7, 'b');
    writer.Print(big);
    want += big;
    writer.Print("");
    writer.Print("end");
    want += "end";
    writer.Flush();
    EXPECT_GT(sink.calls, 1);
    EXPECT_TRUE(SameBytes(sink.bytes, want));
  }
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
    TextWriter writer(sink);
    const std::string text(c.units, 'x');
    int number = 0;
    try {
      for (std::size_t i = 0; i < text.size(); i += 1000) {
        writer.Print(std::string_view(text).substr(i, 1000));
      }
      writer.Flush();
    } catch (const PlatformError& e) {
      number = e.number();
    }
    ASSERT_EQ(number, kErrDiskFull) << "the failure was not reported";
    EXPECT_TRUE(writer.failed());
    EXPECT_LE(sink.bytes.size(), c.limit);
    const int calls = sink.calls;
    for (std::string_view more : {"", "y", "z\r\n"}) {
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

}  // namespace
}  // namespace tarvelin::testing
