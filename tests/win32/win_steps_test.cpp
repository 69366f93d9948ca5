// The open and save steps on the Windows file layer, in the users' code page 936, with a
// scripted user: what differs from POSIX is the code page of the machine and that hidden,
// system and locked files are real here.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "win32/win_files.h"
#include "scripted_desktop.h"
#include "steps/outcome.h"
#include "steps/steps.h"
#include "test_support.h"
#include "watched_files.h"

namespace tarvelin::win32 {
namespace {

namespace t = tarvelin::testing;

// Copies UTF-16 units one for one into the wide type, which is lossless because wchar_t is 16 bits
// on Windows; a surrogate pair stays a pair.
std::wstring W(const std::string& utf8) {
  const std::u16string u = t::U16(utf8);
  return std::wstring(u.begin(), u.end());
}

// One scripted user on the real file layer. The platform is built from the two members above it,
// and members are initialised in declaration order, so it has to stay last. A new Session also
// starts with no recorded boxes or showings, which is why some tests make a second one before
// counting.
struct Session {
  t::ScriptedDesktop desktop;
  WinFileSystem files;
  Platform platform{desktop, files};
};

// The project's fixtures, and the real-world sources where this build has them.
class SourcesTest : public ::testing::TestWithParam<bool> {};

// Runs once per instantiation below: false takes the fixtures, true the corpus folder.
TEST_P(SourcesTest, ConvertByteForByte) {
  // GBK, UTF-8 and ASCII files alike: every byte that the rule keeps reaches the output.
  const bool corpus = GetParam();
  const auto files = t::SourcesIn(corpus ? t::CorpusDir() : t::FixtureDir());
  // Only the corpus may be absent. An empty fixture folder is not skipped and fails on the count
  // at the end.
  if (corpus && files.empty()) GTEST_SKIP() << "no corpus folder (TARVELIN_CORPUS_DIR)";
  t::TempDir dir;
  int n = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    // All outputs share one folder, so the running number (out1.asm, out2.asm, ...) makes each
    // save go to a new path. A repeated name would bring up the replace question, for which no
    // answer is scripted.
    const std::string out = "out" + std::to_string(++n) + ".asm";
    Session run;
    run.desktop.cdl.picks.push_back(t::Choose(t::U16(path)));
    const std::string text = OpenAndStrip(run.platform);
    run.desktop.cdl2.picks.push_back(t::Choose(dir.U(out)));
    EXPECT_EQ(SaveText(run.platform, text), "");
    // Compared as a bool, so a mismatch does not print two whole source files; the path comes from
    // SCOPED_TRACE.
    EXPECT_TRUE(t::ReadBytes(dir / out) == t::ExpectedBytes(t::ReadBytes(path)));
  }
  // Guards against a pass by an empty or nearly empty loop.
  EXPECT_GE(files.size(), corpus ? 10u : 5u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SourcesTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Corpus, SourcesTest, ::testing::Values(true));

// The text between the steps is in the bytes of the code page, not UTF-8. Only the ASCII semicolon
// 0x3B starts a comment; the full-width one is the pair A3 BB and stays as text.
TEST(WinStepsTest, ChineseInFrontOfASemicolonIsKeptAsItsCharacters) {
  t::TempDir dir;
  // "数据 db '中文' ;说明" and "；全角" in GBK.
  t::WriteBytes(dir / "gbk.asm",
                "\xCA\xFD\xBE\xDD db '\xD6\xD0\xCE\xC4' ;\xCB\xB5\xC3\xF7\r\n"
                ";\xD7\xA2\xCA\xCD\r\n"
                "\xA3\xBB\xC8\xAB\xBD\xC7\r\n");
  Session run;
  run.desktop.cdl.picks.push_back(t::Choose(dir.U("gbk.asm")));
  const std::string text = OpenAndStrip(run.platform);
  // The first line loses its comment but keeps the space in front of it. The second held nothing
  // but a comment and goes together with its line break.
  EXPECT_EQ(text, "\xCA\xFD\xBE\xDD db '\xD6\xD0\xCE\xC4' \r\n\xA3\xBB\xC8\xAB\xBD\xC7\r\n");
  run.desktop.cdl2.picks.push_back(t::Choose(dir.U("输出.asm")));
  EXPECT_EQ(SaveText(run.platform, text), "");
  EXPECT_EQ(t::ReadBytes(dir / "输出.asm"),
            "\xCA\xFD\xBE\xDD db '\xD6\xD0\xCE\xC4' \r\n\xA3\xBB\xC8\xAB\xBD\xC7\r\n");
}

TEST(WinStepsTest, HiddenAndSystemFilesAreNotThere) {
  t::TempDir dir;
  t::WriteBytes(dir / "hidden.asm", "mov ax, 1\r\n");
  t::WriteBytes(dir / "system.asm", "mov ax, 1\r\n");
  ::SetFileAttributesW(W(dir / "hidden.asm").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ::SetFileAttributesW(W(dir / "system.asm").c_str(), FILE_ATTRIBUTE_SYSTEM);
  Session run;
  // Each refused choice brings a box and then the dialog again, so the final Cancel is what ends
  // the loop and gives kFileCancelled.
  run.desktop.cdl.picks = {t::Choose(dir.U("hidden.asm")), t::Choose(dir.U("system.asm")),
                           t::Cancel()};
  EXPECT_EQ(OpenAndStrip(run.platform), kFileCancelled);
  ASSERT_EQ(run.desktop.boxes.size(), 2u);
  EXPECT_EQ(run.desktop.boxes[1].prompt, u"文件不存在!");

  // Saving over them: no question, the platform refuses, the files keep their content.
  for (const char* name : {"hidden.asm", "system.asm"}) {
    SCOPED_TRACE(name);
    // A separate Session per file, so that the check for no boxes is not upset by the two from
    // opening.
    Session save;
    save.desktop.cdl2.picks.push_back(t::Choose(dir.U(name)));
    EXPECT_EQ(SaveText(save.platform, "new\r\n"), kFileCancelled);
    EXPECT_TRUE(save.desktop.boxes.empty());
    ::SetFileAttributesW(W(dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(t::ReadBytes(dir / name), "mov ax, 1\r\n");
  }
}

TEST(WinStepsTest, LockedFilesFailAndLeaveNothingOpen) {
  t::TempDir dir;
  t::WriteBytes(dir / "locked.asm", "mov ax, 1\r\n");
  // Share mode 0 makes every other open of the file fail until the handle is closed, even from
  // this same process.
  const HANDLE lock = ::CreateFileW(W(dir / "locked.asm").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  Session run;
  run.desktop.cdl.picks.push_back(t::Choose(dir.U("locked.asm")));
  // Unlike a hidden file, a locked one ends the step with an error at once instead of a new
  // choice.
  EXPECT_EQ(OpenAndStrip(run.platform), kFileError);
  // The question comes, Yes is refused, and the file keeps its content.
  run.desktop.cdl2.picks.push_back(t::Choose(dir.U("locked.asm")));
  run.desktop.answers.push_back(kVbYes);
  EXPECT_EQ(SaveText(run.platform, "new\r\n"), kFileCancelled);
  // The single box is the replace question of the save, so the failed open showed none.
  EXPECT_EQ(run.desktop.boxes.size(), 1u);
  ::CloseHandle(lock);
  // This read has to come after CloseHandle, since the lock would refuse it too.
  EXPECT_EQ(t::ReadBytes(dir / "locked.asm"), "mov ax, 1\r\n");

  // Nothing was left open: the same file now opens and saves.
  run.desktop.cdl.picks.push_back(t::Choose(dir.U("locked.asm")));
  const std::string text = OpenAndStrip(run.platform);
  EXPECT_EQ(text, "mov ax, 1\r\n");
  run.desktop.cdl2.picks.push_back(t::Choose(dir.U("locked.asm")));
  run.desktop.answers.push_back(kVbYes);
  EXPECT_EQ(SaveText(run.platform, "new\r\n"), "");
  EXPECT_EQ(t::ReadBytes(dir / "locked.asm"), "new\r\n");
}

TEST(WinStepsTest, NoThenYesWritesTheLastChoiceOnce) {
  t::TempDir dir;
  t::WriteBytes(dir / "a.asm", "a");
  t::WriteBytes(dir / "b.asm", "b");
  Session run;
  run.desktop.cdl2.picks = {t::Choose(dir.U("a.asm")), t::Choose(dir.U("b.asm"))};
  run.desktop.answers = {kVbNo, kVbYes};
  EXPECT_EQ(SaveText(run.platform, "\xD6\xD0\r\n"), "");
  ASSERT_EQ(run.desktop.cdl2.showings.size(), 2u);
  EXPECT_EQ(run.desktop.cdl2.showings[1].start_path, dir.U("a.asm"));
  EXPECT_EQ(run.desktop.boxes[0].prompt, u"文件已经存在，是否替换？");
  EXPECT_EQ(t::ReadBytes(dir / "a.asm"), "a");
  EXPECT_EQ(t::ReadBytes(dir / "b.asm"), "\xD6\xD0\r\n");
}

TEST(WinStepsTest, DeviceNamesAreNoFileToOpenAndNoPlaceToSave) {
  t::TempDir dir;
  t::WriteBytes(dir / "in.asm", "mov ax, 1 ;x\r\n");
  // Reserved names bare, with a folder and extension, in the device namespace, and the console's
  // output.
  const std::u16string devices[] = {u"COM1", u"AUX", dir.U("nul.asm"), u"\\\\.\\NUL", u"CONOUT$"};
  // As the input: the missing-file box and the dialog again, each time; nothing blocks.
  Session run;
  for (const std::u16string& d : devices) run.desktop.cdl.picks.push_back(t::Choose(d));
  run.desktop.cdl.picks.push_back(t::Choose(dir.U("in.asm")));
  const std::string text = OpenAndStrip(run.platform);
  EXPECT_EQ(text, "mov ax, 1 \r\n");
  // Five refused devices and the one real file make six showings, against five boxes.
  EXPECT_EQ(run.desktop.cdl.showings.size(), std::size(devices) + 1);
  ASSERT_EQ(run.desktop.boxes.size(), std::size(devices));
  for (const t::Box& box : run.desktop.boxes) EXPECT_EQ(box.prompt, u"文件不存在!");

  // As the output: refused without the question.
  for (const std::u16string& d : devices) {
    SCOPED_TRACE(t::Utf8(d));
    Session save;
    save.desktop.cdl2.picks.push_back(t::Choose(d));
    EXPECT_EQ(SaveText(save.platform, text), kFileCancelled);
    EXPECT_TRUE(save.desktop.boxes.empty());
  }
  // Nothing was written into the folder either (the name itself always "exists").
  EXPECT_EQ(t::ListFolder(dir.path()), std::vector<std::string>{"in.asm"});
}

TEST(WinStepsTest, ASaveToANewPathLeavesAFileThatAppearedMeanwhile) {
  t::TempDir dir;
  // Set up by hand because Session passes its WinFileSystem straight to the platform, and here the
  // watching wrapper has to sit between them.
  t::ScriptedDesktop desktop;
  WinFileSystem win_files;
  // Another program creates the chosen file while the text is written.
  t::WatchedFiles files(win_files, [&] { t::WriteBytes(dir / "new.asm", "theirs"); });
  Platform platform{desktop, files};
  desktop.cdl2.picks.push_back(t::Choose(dir.U("new.asm")));
  EXPECT_EQ(SaveText(platform, "ours\r\n"), kFileCancelled);
  // The path was free when it was chosen, so no replace question was asked and nobody agreed to
  // lose the other program's file. The save has to give way.
  EXPECT_TRUE(desktop.boxes.empty());
  EXPECT_EQ(t::ReadBytes(dir / "new.asm"), "theirs");
}

TEST(WinStepsTest, APathLongerThanMaxPathOpensAndSaves) {
  t::TempDir dir;
  std::wstring folder = W(dir.path());
  for (wchar_t& c : folder) {
    if (c == L'/') c = L'\\';
  }
  // Each level adds 61 characters, so five add 305 and pass MAX_PATH (260) whatever the temp
  // folder's length, while each name stays within the 255 a single component may have.
  for (int i = 0; i < 5; ++i) {
    folder += L"\\" + std::wstring(60, L'长');
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
  }
  // The prefix served only to create the folders; the steps are given the plain long path and have
  // to cope with it themselves.
  const std::u16string in =
      t::U16(t::Utf8(std::u16string(folder.begin(), folder.end()))) + u"\\in.asm";
  // Cuts the six characters of "in.asm" and keeps the backslash before them.
  const std::u16string out = in.substr(0, in.size() - 6) + u"out.asm";
  ASSERT_GT(in.size(), std::size_t{MAX_PATH});
  Session run;
  run.desktop.cdl2.picks.push_back(t::Choose(in));
  // Saving writes the text as given, comments included, so this makes the input for the open that
  // follows.
  ASSERT_EQ(SaveText(run.platform, "mov ax, 1 ;x\r\n;y\r\n"), "");
  run.desktop.cdl.picks.push_back(t::Choose(in));
  const std::string text = OpenAndStrip(run.platform);
  EXPECT_EQ(text, "mov ax, 1 \r\n");
  run.desktop.cdl2.picks.push_back(t::Choose(out));
  EXPECT_EQ(SaveText(run.platform, text), "");
  // The saved text has no semicolon left, so opening it again returns it unchanged and shows what
  // was written.
  run.desktop.cdl.picks.push_back(t::Choose(out));
  EXPECT_EQ(OpenAndStrip(run.platform), "mov ax, 1 \r\n");
}

// The prefix itself contains a question mark, so a plain search for wildcards in the whole path
// would reject every such file.
TEST(WinStepsTest, APathWithTheExtendedPrefixIsAPathNotAPattern) {
  t::TempDir dir;
  std::u16string folder = dir.U("");
  for (char16_t& c : folder) {
    if (c == u'/') c = u'\\';
  }
  const std::u16string in = u"\\\\?\\" + folder + u"in.asm";
  t::WriteBytes(dir / "in.asm", "mov ax, 1 ;x\r\n;y\r\n");
  Session run;
  run.desktop.cdl.picks = {t::Choose(in)};
  const std::string text = OpenAndStrip(run.platform);
  EXPECT_EQ(text, "mov ax, 1 \r\n");
  EXPECT_TRUE(run.desktop.boxes.empty());
  run.desktop.cdl2.picks.push_back(t::Choose(u"\\\\?\\" + folder + u"out.asm"));
  EXPECT_EQ(SaveText(run.platform, text), "");
  EXPECT_EQ(t::ReadBytes(dir / "out.asm"), "mov ax, 1 \r\n");

  // A wildcard after the prefix is still a pattern, and names no file.
  Session pattern;
  // As a wildcard, i?.asm would match the in.asm that exists here, so the box shows that the
  // pattern is not expanded to a file.
  pattern.desktop.cdl.picks = {t::Choose(u"\\\\?\\" + folder + u"i?.asm"), t::Cancel()};
  EXPECT_EQ(OpenAndStrip(pattern.platform), kFileCancelled);
  ASSERT_EQ(pattern.desktop.boxes.size(), 1u);
  EXPECT_EQ(pattern.desktop.boxes[0].prompt, u"文件不存在!");
}

}  // namespace
}  // namespace tarvelin::win32
