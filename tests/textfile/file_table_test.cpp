// The file-number table under both platforms' file systems, over files in memory: one open
// per number, the numbers of a bad number and a wrong mode, and a close that frees its
// number whether or not the file's own close fails. And the owner of system resources that
// both halves keep their descriptors and handles in.

#include "textfile/file_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "core_doubles.h"
#include "textfile/owned.h"
#include "textfile/text_writer.h"

namespace tarvelin::testing {
namespace {

// Files in a map; an output whose sink fails when the path says so.
class MemoryFiles final : public FileTable {
 public:
  std::map<std::u16string, std::string> files;

  std::u16string Dir(std::u16string_view) override { return {}; }

  void OpenInput(int file_no, std::u16string_view path) override {
    Claim(file_no);
    const auto it = files.find(std::u16string(path));
    if (it == files.end()) throw PlatformError(kErrFileNotFound, "file not found");
    Put(file_no, std::make_unique<InputFile>(std::make_unique<MemorySource>(it->second, kBlock),
                                             "in.asm", it->second.size()));
  }

  void OpenOutput(int file_no, std::u16string_view path) override {
    Claim(file_no);
    Put(file_no, std::make_unique<Output>(files[std::u16string(path)], path == u"full"));
  }

 private:
  class Output final : public OpenFile {
   public:
    Output(std::string& target, bool full)
        : OpenFile("out.asm"),
          target_(target),
          sink_(full ? 0 : SIZE_MAX),
          writer_(sink_) {}
    void Print(std::string_view bytes) override { writer_.Print(bytes); }
    void Close() override {
      writer_.Flush();
      target_ = sink_.bytes;
    }

   private:
    std::string& target_;
    MemorySink sink_;
    TextWriter writer_;
  };
};

int NumberOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const PlatformError& e) {
    return e.number();
  }
  return 0;
}

TEST(FileTableTest, NumbersFromOneToTheLimit) {
  const struct {
    int file_no;
    int error;
  } cases[] = {{1, 0},
               {FileTable::kMaxFileNo, 0},
               {0, kErrBadFileNameOrNumber},
               {-1, kErrBadFileNameOrNumber},
               {FileTable::kMaxFileNo + 1, kErrBadFileNameOrNumber}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_no);
    MemoryFiles in, out;
    in.files[u"a"] = "x\r\n";
    EXPECT_EQ(NumberOf([&] { in.OpenInput(c.file_no, u"a"); }), c.error);
    EXPECT_EQ(NumberOf([&] { out.OpenOutput(c.file_no, u"b"); }), c.error);
  }
}

// Every call on a number with no file open fails as a bad number, also on the number that
// was used last (the table keeps it at hand) once its file is closed.
TEST(FileTableTest, ANumberWithoutAFileIsABadNumber) {
  MemoryFiles fs;
  fs.files[u"a"] = "one\r\ntwo\r\n";
  fs.OpenInput(3, u"a");
  EXPECT_EQ(fs.TextInput(3), "one\r\ntwo\r\n");
  fs.Close(3);
  for (int no : {3, 4}) {
    SCOPED_TRACE(no);
    EXPECT_EQ(NumberOf([&] { fs.TextInput(no); }), kErrBadFileNameOrNumber);
    EXPECT_EQ(NumberOf([&] { fs.Print(no, "x"); }), kErrBadFileNameOrNumber);
    EXPECT_EQ(NumberOf([&] { fs.Lof(no); }), kErrBadFileNameOrNumber);
    EXPECT_EQ(NumberOf([&] { fs.Close(no); }), kErrBadFileNameOrNumber);
  }
}

TEST(FileTableTest, OneOpenPerNumberAndCloseFreesIt) {
  MemoryFiles fs;
  fs.files[u"a"] = "a1\r\na2\r\n";
  fs.files[u"b"] = "b1\r\n";
  fs.OpenInput(1, u"a");
  EXPECT_EQ(NumberOf([&] { fs.OpenInput(1, u"b"); }), kErrFileAlreadyOpen);
  EXPECT_EQ(NumberOf([&] { fs.OpenOutput(1, u"c"); }), kErrFileAlreadyOpen);
  EXPECT_EQ(fs.files.count(u"c"), 0u) << "a refused open made a file";
  // The refused opens left the first file as it was.
  EXPECT_EQ(fs.Lof(1), 8u);
  EXPECT_EQ(fs.TextInput(1), "a1\r\na2\r\n");
  // Two numbers at once, taken in turns, each its own file.
  fs.OpenInput(2, u"b");
  EXPECT_EQ(fs.TextInput(2), "b1\r\n");
  EXPECT_EQ(fs.TextInput(1), "");
  EXPECT_EQ(fs.TextInput(2), "");
  fs.Close(1);
  // The number is free for another file, and calls on it reach that one.
  fs.OpenOutput(1, u"c");
  fs.Print(1, "c1\r\n");
  EXPECT_EQ(NumberOf([&] { fs.TextInput(1); }), kErrBadFileMode);
  EXPECT_EQ(NumberOf([&] { fs.Print(2, "x"); }), kErrBadFileMode);
  fs.Close(1);
  EXPECT_EQ(fs.files[u"c"], "c1\r\n");
  fs.Close(2);
}

// A close that fails (nothing was saved) is reported, and still frees the number.
TEST(FileTableTest, AFailedCloseIsReportedAndFreesTheNumber) {
  MemoryFiles fs;
  fs.OpenOutput(7, u"full");
  fs.Print(7, "text\r\n");
  EXPECT_EQ(NumberOf([&] { fs.Close(7); }), kErrDiskFull);
  EXPECT_EQ(NumberOf([&] { fs.OpenOutput(7, u"c"); }), 0);
  fs.Close(7);
}

struct Counted {
  using Type = int;
  static constexpr int kNone = -1;
  static inline std::map<int, int> closed;
  static void Close(int v) { ++closed[v]; }
};

TEST(OwnedTest, GivesBackOnceWhateverHappens) {
  Counted::closed.clear();
  {
    Owned<Counted> a(1);
    Owned<Counted> b(std::move(a));  // a holds nothing now
    Owned<Counted> c(2);
    c = std::move(b);  // 2 goes back, c holds 1
    Owned<Counted>& same = c;
    c = std::move(same);  // keeps 1
    Owned<Counted> d(3);
    EXPECT_EQ(d.Release(), 3);  // no longer ours
    Owned<Counted> e(4);
    e.Reset();
    e.Reset();
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(c.get(), 1);
  }
  EXPECT_EQ(Counted::closed, (std::map<int, int>{{1, 1}, {2, 1}, {4, 1}}));
}

}  // namespace
}  // namespace tarvelin::testing
