/*
 * Drives the open step from a chosen path to the text it returns, with scripted dialogs and real
 * files. A test queues answers in the desktop's picks, runs OpenAndStrip, then checks the returned
 * string together with the showings, message boxes and busy-cursor calls the desktop recorded. A
 * path that is no normal file brings a message and another showing, so a script needs an answer
 * for that showing too. Expected texts are written out as bytes in the table, while the large and
 * real-world sources rely on testing::ExpectedBytes.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linux/posix_files.h"
#include "linux/prefault.h"
#include "scripted_desktop.h"
#include "steps/outcome.h"
#include "steps/steps.h"
#include "test_support.h"

namespace tarvelin {
namespace {

using testing::Cancel;
using testing::Choose;
using testing::ScriptedDesktop;
using testing::TempDir;

constexpr std::u16string_view kOpenTitle = u"打开对话框";

// One run of the open step against real files. The text is the file's own bytes, whatever
// the code page: no locale is needed for any case.
struct OpenRun {
  // Returns either the converted text or an outcome such as kFileCancelled, both as a plain
  // string. Calling it again in the same OpenRun continues the session: the last chosen path and
  // the recorded showings are still there.
  std::string Run() { return OpenAndStrip(platform); }

  ScriptedDesktop desktop;
  PosixFileSystem files;
  // Stays below desktop and files: members are initialised in the order of declaration, and this
  // one is built from those two.
  Platform platform{desktop, files};
};

// Checks what a first and a repeated showing have in common. The start path is left out because it
// follows the last choice.
void ExpectOpenShowing(const testing::Showing& s) {
  EXPECT_FALSE(s.save);
  EXPECT_TRUE(s.cancel_error);
  EXPECT_EQ(s.title, kOpenTitle);
  EXPECT_EQ(s.filter, kSourceFilter);
}

TEST(OpenStepTest, CancelAtFirstShowingShowsNothing) {
  OpenRun run;
  run.desktop.cdl.picks = {Cancel()};
  EXPECT_EQ(run.Run(), kFileCancelled);
  ASSERT_EQ(run.desktop.cdl.showings.size(), 1u);
  ExpectOpenShowing(run.desktop.cdl.showings[0]);
  EXPECT_TRUE(run.desktop.boxes.empty());
}

TEST(OpenStepTest, NoNormalFileBringsTheMessageAndTheDialogAgain) {
  TempDir dir;
  testing::WriteBytes(dir / ".hidden.asm", "mov ax, bx\r\n");
  ::mkdir((dir / "folder").c_str(), 0755);
  // Missing, empty, hidden, a folder and a device: the last three exist, so a mere test for
  // existence would let them through. The Cancel queued behind each path is what ends the asking.
  for (const std::u16string& path : {dir.U("missing.asm"), std::u16string(), dir.U(".hidden.asm"),
                                     dir.U("folder"), std::u16string(u"/dev/null")}) {
    SCOPED_TRACE(testing::Utf8(path));
    OpenRun run;
    run.desktop.cdl.picks = {Choose(path), Cancel()};
    EXPECT_EQ(run.Run(), kFileCancelled);
    ASSERT_EQ(run.desktop.boxes.size(), 1u);
    EXPECT_EQ(run.desktop.boxes[0].prompt, u"文件不存在!");
    EXPECT_EQ(run.desktop.boxes[0].buttons, kVbOkOnly);
    EXPECT_FALSE(run.desktop.boxes[0].title.has_value());
    ASSERT_EQ(run.desktop.cdl.showings.size(), 2u);
    for (const auto& s : run.desktop.cdl.showings) ExpectOpenShowing(s);
  }
}

TEST(OpenStepTest, AskAgainAsOftenAsNeededThenReadTheFileChosen) {
  TempDir dir;
  testing::WriteBytes(dir / "a.asm", "nop ; x\r\n");
  OpenRun run;
  run.desktop.cdl.picks = {Choose(dir.U("x1")), Choose(dir.U("x2")), Choose(dir.U("x3")),
                           Choose(dir.U("a.asm"))};
  EXPECT_EQ(run.Run(), "nop \r\n");
  EXPECT_EQ(run.desktop.boxes.size(), 3u);
}

TEST(OpenStepTest, FilesWithNothingToKeepGiveNoData) {
  TempDir dir;
  // No data means that no line is left, not that the file is empty. In the third source LF, CR and
  // the end of the file each close a comment line. A blank line would be kept, as CrLfAlone below
  // shows.
  for (const char* bytes : {"", ";only\r\n; comments\r\n;\r\n", ";a\n;b\r;c"}) {
    SCOPED_TRACE(bytes);
    testing::WriteBytes(dir / "in.asm", bytes);
    OpenRun run;
    run.desktop.cdl.picks = {Choose(dir.U("in.asm"))};
    EXPECT_EQ(run.Run(), kFileNoData);
  }
}

struct ConvertCase {
  const char* name;
  std::string in;
  std::string text;
};

// Google Test finds this by argument-dependent lookup and prints the name in place of the object's
// raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class OpenConvertTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(OpenConvertTest, ConvertsLineByLine) {
  const ConvertCase& c = GetParam();
  TempDir dir;
  testing::WriteBytes(dir / "in.asm", c.in);
  OpenRun run;
  run.desktop.cdl.picks = {Choose(dir.U("in.asm"))};
  const std::string text = run.Run();
  EXPECT_EQ(text, c.text);
  // The hand-written text also vouches for ExpectedBytes, which the tests on larger sources use as
  // their only measure.
  EXPECT_EQ(text, testing::ExpectedBytes(c.in));
}

// A line ends at CR LF, CR or LF and is cut at its semicolon; one that starts with the semicolon
// is dropped, and each line kept gets CR LF, even a last one without an end. CrOnly holds the
// lines "a;1", "b" and ";c", which leaves "a" and "b". In the last case the byte D6 could open a
// two-byte GBK character, yet the semicolon after it still cuts the line, because the rule works
// on bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenConvertTest,
    ::testing::Values(
        ConvertCase{"CrLfAlone", "\r\n", "\r\n"},
        ConvertCase{"LastLineWithoutEnd", "a ;x\r\nb", "a \r\nb\r\n"},
        ConvertCase{"CrOnly", "a;1\rb\r;c\r", "a\r\nb\r\n"},
        ConvertCase{"LfOnly", "mov ax, 1 ; one\nmov bx, 2 ; two\n\n",
                    "mov ax, 1 \r\nmov bx, 2 \r\n\r\n"},
        ConvertCase{"LfOnlyFirstCharSemicolon", ";head\ncode\n", "code\r\n"},
        ConvertCase{"Mixed", "x\ry\nz\r\n", "x\r\ny\r\nz\r\n"},
        ConvertCase{"GbkChineseAroundSemicolon", "\xCA\xFD\xBE\xDD db 1 ;\xD7\xA2\xCA\xCD\r\n",
                    "\xCA\xFD\xBE\xDD db 1 \r\n"},
        ConvertCase{"Utf8Chinese", "\xE6\x95\xB0 db 1;\xE6\xB3\xA8\r\n", "\xE6\x95\xB0 db 1\r\n"},
        ConvertCase{"UndecodableBytes", "\xFF\xFE\xC0 db;\xFF\r\n", "\xFF\xFE\xC0 db\r\n"},
        ConvertCase{"LeadByteBeforeTheMark", "\xD6\xD0\xD6;\xCE\xC4\r\n", "\xD6\xD0\xD6\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// The project's fixtures, and the real-world sources where this build has them.
class SourcesTest : public ::testing::TestWithParam<bool> {};

TEST_P(SourcesTest, EveryFileConvertsToTheByteLevelResult) {
  const bool corpus = GetParam();
  const auto files = testing::SourcesIn(corpus ? testing::CorpusDir() : testing::FixtureDir());
  // Only the corpus may be absent. An empty fixture folder is not skipped and fails at the count
  // below.
  if (corpus && files.empty()) GTEST_SKIP() << "no corpus folder (TARVELIN_CORPUS_DIR)";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    OpenRun run;
    run.desktop.cdl.picks = {Choose(testing::U16(path))};
    EXPECT_EQ(run.Run(), testing::ExpectedBytes(testing::ReadBytes(path)));
  }
  // Without a least number of files, an empty folder would pass with nothing converted.
  EXPECT_GE(files.size(), corpus ? 10u : 5u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SourcesTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Corpus, SourcesTest, ::testing::Values(true));

// A source of many megabytes: the memory of its text is faulted in ahead of the conversion by
// a thread of the file layer's own (which the thread sanitizer build watches), and the text
// comes out as the rule says all the same.
TEST(OpenStepTest, LargeSourceConvertsAsTheRuleSays) {
  TempDir dir;
  std::string big;
  // Stops at the first size of at least 24 * 1048576 = 25165824 bytes. Rounds 0, 3, 6 and so on
  // add a comment ended by LF and a label ended by CR, so the text mixes all three line ends.
  for (int i = 0; big.size() < (24u << 20); ++i) {
    big += i % 3 != 0 ? "        mov ax, bx    ; note\r\n" : "; only a comment\nlabel:\r";
  }
  testing::WriteBytes(dir / "big.asm", big);
  OpenRun run;
  Prefaulter hints;
  run.platform.hints = &hints;
  run.desktop.cdl.picks = {Choose(dir.U("big.asm"))};
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, megabytes long, on a
  // failure.
  EXPECT_TRUE(run.Run() == testing::ExpectedBytes(big)) << "not the rule's text";
}

TEST(OpenStepTest, UnreadableFilesGiveFileErrorAndStayClosed) {
  // Taken before the first run, so that a descriptor left open on a failure path shows as a higher
  // count.
  const int before = testing::OpenFdCount();
  {
    // A regular file whose first read fails: this process's memory at address 0.
    OpenRun run;
    run.desktop.cdl.picks = {Choose(u"/proc/self/mem")};
    EXPECT_EQ(run.Run(), kFileError);
  }
  EXPECT_EQ(testing::OpenFdCount(), before);

  TempDir dir;
  testing::WriteBytes(dir / "secret.asm", "mov ax, 1\r\n");
  ::chmod((dir / "secret.asm").c_str(), 0200);
  testing::WriteBytes(dir / "open.asm", "mov ax, 2\r\n");
  ::chmod((dir / "open.asm").c_str(), 0644);
  // Permission bits do not stop root from reading, so this part runs without privileges. The
  // results 1 to 3 tell which check failed.
  EXPECT_EQ(testing::RunUnprivileged([&] {
              OpenRun run;
              run.desktop.cdl.picks = {Choose(dir.U("secret.asm"))};
              if (run.Run() != kFileError) return 1;
              if (testing::OpenFdCount() != before) return 2;
              // A later conversion works as usual.
              run.desktop.cdl.picks = {Choose(dir.U("open.asm"))};
              return run.Run() == "mov ax, 2\r\n" ? 0 : 3;
            }),
            0);
}

TEST(OpenStepTest, NextShowingStartsAtTheLastChosenPath) {
  TempDir dir;
  testing::WriteBytes(dir / "a.asm", "a\r\n");
  OpenRun run;
  run.desktop.cdl.picks = {Choose(dir.U("a.asm"))};
  EXPECT_EQ(run.Run(), "a\r\n");
  run.desktop.cdl.picks = {Cancel()};
  EXPECT_EQ(run.Run(), kFileCancelled);
  ASSERT_EQ(run.desktop.cdl.showings.size(), 2u);
  // Assigning picks replaces the queued answers but not the recorded showings, so the second run's
  // showing is at index 1.
  EXPECT_EQ(run.desktop.cdl.showings[1].start_path, dir.U("a.asm"));
}

// After such a failure the step goes on with whatever path the control holds. In the first run
// that is empty, which brings the message and a second showing; in the second it is still a.asm,
// which is read again.
TEST(OpenStepTest, DialogFailuresOtherThanCancelArePassedOver) {
  TempDir dir;
  testing::WriteBytes(dir / "a.asm", "a\r\n");
  OpenRun run;
  // The showing fails with nothing chosen yet: the message, then a normal choice.
  run.desktop.cdl.picks = {{std::nullopt, {}, kErrDeviceIo}, Choose(dir.U("a.asm"))};
  EXPECT_EQ(run.Run(), "a\r\n");
  EXPECT_EQ(run.desktop.boxes.size(), 1u);
  // A failure after an earlier choice goes on with the path the control still holds.
  run.desktop.cdl.picks = {{std::nullopt, {}, kErrDeviceIo}};
  EXPECT_EQ(run.Run(), "a\r\n");
}

TEST(OpenStepTest, UnreachableDialogControlGivesFileError) {
  OpenRun run;
  run.desktop.cdl_unreachable = true;
  // The step gives up at once here instead of asking again, as it does after a failed showing.
  EXPECT_EQ(run.Run(), kFileError);
  EXPECT_TRUE(run.desktop.cdl.showings.empty());
}

TEST(OpenStepTest, HandedInFileStandsInForTheFirstChoice) {
  TempDir dir;
  testing::WriteBytes(dir / "a.asm", "nop ; x\r\n;gone\nmov ax, 1\n");
  {
    OpenRun run;
    EXPECT_EQ(OpenAndStrip(run.platform, dir.U("a.asm")), "nop \r\nmov ax, 1\r\n");
    EXPECT_TRUE(run.desktop.cdl.showings.empty());
    EXPECT_TRUE(run.desktop.boxes.empty());
    // One pair only: the cursor is set for the reading and taken back after it.
    EXPECT_EQ(run.desktop.busy_calls, (std::vector<bool>{true, false}));
  }
  {
    // Not a normal file: the message, then the dialog at that path, as after a choice.
    OpenRun run;
    run.desktop.cdl.picks = {Choose(dir.U("a.asm"))};
    EXPECT_EQ(OpenAndStrip(run.platform, dir.U("missing.asm")), "nop \r\nmov ax, 1\r\n");
    ASSERT_EQ(run.desktop.boxes.size(), 1u);
    EXPECT_EQ(run.desktop.boxes[0].prompt, u"文件不存在!");
    ASSERT_EQ(run.desktop.cdl.showings.size(), 1u);
    ExpectOpenShowing(run.desktop.cdl.showings[0]);
    EXPECT_EQ(run.desktop.cdl.showings[0].start_path, dir.U("missing.asm"));
  }
}

TEST(OpenStepTest, BusyCursorOnlyWhileReadingAndTakenBackOnFailure) {
  TempDir dir;
  ::mkdir((dir / "folder").c_str(), 0755);
  OpenRun run;
  // Starts as true so that the check below also fails if the hook never runs.
  bool busy_in_dialog = true;
  run.desktop.cdl.picks = {Choose(dir.U("folder")), Choose(u"/proc/self/mem")};
  run.desktop.cdl.picks.front().during = [&] { busy_in_dialog = run.desktop.busy_depth != 0; };
  EXPECT_EQ(run.Run(), kFileError);
  EXPECT_FALSE(busy_in_dialog);
  // The folder is turned down before any reading and adds no call; the single pair belongs to the
  // second path, whose read fails.
  EXPECT_EQ(run.desktop.busy_calls, (std::vector<bool>{true, false}));
  EXPECT_EQ(run.desktop.busy_depth, 0);
}

}  // namespace
}  // namespace tarvelin
