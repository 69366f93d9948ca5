// The open and save steps on the Windows file layer, in the users' code page 936, with a
// scripted user: what differs from POSIX is the code page of the machine and that hidden,
// system and locked files are real here.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win32/win_files.h"
#include "scripted_desktop.h"
#include "steps/outcome.h"
#include "steps/steps.h"
#include "test_support.h"

namespace tarvelin::win32 {
namespace {

namespace t = tarvelin::testing;

std::wstring W(const std::string& utf8) {
  const std::u16string u = t::U16(utf8);
  return std::wstring(u.begin(), u.end());
}

struct Session {
  t::ScriptedDesktop desktop;
  WinFileSystem files;
  Platform platform{desktop, files};
};

TEST(WinStepsTest, CorpusFilesConvertByteForByte) {
  // GBK, UTF-8 and ASCII files alike: every byte that the rule keeps reaches the output.
  const std::string corpus = t::CorpusDir();
  WIN32_FIND_DATAW f;
  const HANDLE h = ::FindFirstFileW(W(corpus + "/*.*").c_str(), &f);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << corpus;
  int files = 0;
  t::TempDir dir;
  do {
    const std::string name =
        t::Utf8(std::u16string(f.cFileName, f.cFileName + wcslen(f.cFileName)));
    const bool source = name.find(".asm") != name.npos || name.find(".ASM") != name.npos;
    if ((f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !source) continue;
    SCOPED_TRACE(name);
    ++files;
    Session run;
    run.desktop.cdl.picks.push_back(t::Choose(t::U16(corpus + "/" + name)));
    const std::u16string text = OpenAndStrip(run.platform);
    run.desktop.cdl2.picks.push_back(t::Choose(dir.U(name)));
    EXPECT_EQ(SaveText(run.platform, text), u"");
    EXPECT_TRUE(t::ReadBytes(dir / name) == t::ExpectedBytes(t::ReadBytes(corpus + "/" + name)));
  } while (::FindNextFileW(h, &f));
  ::FindClose(h);
  EXPECT_GE(files, 10);
}

TEST(WinStepsTest, ChineseInFrontOfASemicolonIsKeptAsItsCharacters) {
  t::TempDir dir;
  // "数据 db '中文' ;说明" and "；全角" in GBK.
  t::WriteBytes(dir / "gbk.asm",
                "\xCA\xFD\xBE\xDD db '\xD6\xD0\xCE\xC4' ;\xCB\xB5\xC3\xF7\r\n"
                ";\xD7\xA2\xCA\xCD\r\n"
                "\xA3\xBB\xC8\xAB\xBD\xC7\r\n");
  Session run;
  run.desktop.cdl.picks.push_back(t::Choose(dir.U("gbk.asm")));
  const std::u16string text = OpenAndStrip(run.platform);
  EXPECT_EQ(text, u"数据 db '中文' \r\n；全角\r\n");
  run.desktop.cdl2.picks.push_back(t::Choose(dir.U("输出.asm")));
  EXPECT_EQ(SaveText(run.platform, text), u"");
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
  run.desktop.cdl.picks = {t::Choose(dir.U("hidden.asm")), t::Choose(dir.U("system.asm")),
                           t::Cancel()};
  EXPECT_EQ(OpenAndStrip(run.platform), kFileCancelled);
  ASSERT_EQ(run.desktop.boxes.size(), 2u);
  EXPECT_EQ(run.desktop.boxes[1].prompt, u"文件不存在!");

  // Saving over them: no question, the platform refuses, the files keep their content.
  for (const char* name : {"hidden.asm", "system.asm"}) {
    SCOPED_TRACE(name);
    Session save;
    save.desktop.cdl2.picks.push_back(t::Choose(dir.U(name)));
    EXPECT_EQ(SaveText(save.platform, u"new\r\n"), kFileCancelled);
    EXPECT_TRUE(save.desktop.boxes.empty());
    ::SetFileAttributesW(W(dir / name).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(t::ReadBytes(dir / name), "mov ax, 1\r\n");
  }
}

TEST(WinStepsTest, LockedFilesFailAndLeaveNothingOpen) {
  t::TempDir dir;
  t::WriteBytes(dir / "locked.asm", "mov ax, 1\r\n");
  const HANDLE lock = ::CreateFileW(W(dir / "locked.asm").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  Session run;
  run.desktop.cdl.picks.push_back(t::Choose(dir.U("locked.asm")));
  EXPECT_EQ(OpenAndStrip(run.platform), kFileError);
  // The question comes, Yes is refused, and the file keeps its content.
  run.desktop.cdl2.picks.push_back(t::Choose(dir.U("locked.asm")));
  run.desktop.answers.push_back(kVbYes);
  EXPECT_EQ(SaveText(run.platform, u"new\r\n"), kFileCancelled);
  EXPECT_EQ(run.desktop.boxes.size(), 1u);
  ::CloseHandle(lock);
  EXPECT_EQ(t::ReadBytes(dir / "locked.asm"), "mov ax, 1\r\n");

  // Nothing was left open: the same file now opens and saves.
  run.desktop.cdl.picks.push_back(t::Choose(dir.U("locked.asm")));
  const std::u16string text = OpenAndStrip(run.platform);
  EXPECT_EQ(text, u"mov ax, 1\r\n");
  run.desktop.cdl2.picks.push_back(t::Choose(dir.U("locked.asm")));
  run.desktop.answers.push_back(kVbYes);
  EXPECT_EQ(SaveText(run.platform, u"new\r\n"), u"");
  EXPECT_EQ(t::ReadBytes(dir / "locked.asm"), "new\r\n");
}

TEST(WinStepsTest, NoThenYesWritesTheLastChoiceOnce) {
  t::TempDir dir;
  t::WriteBytes(dir / "a.asm", "a");
  t::WriteBytes(dir / "b.asm", "b");
  Session run;
  run.desktop.cdl2.picks = {t::Choose(dir.U("a.asm")), t::Choose(dir.U("b.asm"))};
  run.desktop.answers = {kVbNo, kVbYes};
  EXPECT_EQ(SaveText(run.platform, u"中\r\n"), u"");
  ASSERT_EQ(run.desktop.cdl2.showings.size(), 2u);
  EXPECT_EQ(run.desktop.cdl2.showings[1].start_path, dir.U("a.asm"));
  EXPECT_EQ(run.desktop.boxes[0].prompt, u"文件已经存在，是否替换？");
  EXPECT_EQ(t::ReadBytes(dir / "a.asm"), "a");
  EXPECT_EQ(t::ReadBytes(dir / "b.asm"), "\xD6\xD0\r\n");
}

TEST(WinStepsTest, DeviceNamesAreNoFileToOpenAndNoPlaceToSave) {
  t::TempDir dir;
  t::WriteBytes(dir / "in.asm", "mov ax, 1 ;x\r\n");
  const std::u16string devices[] = {u"COM1", u"AUX", dir.U("nul.asm"), u"\\\\.\\NUL", u"CONOUT$"};
  // As the input: the missing-file box and the dialog again, each time; nothing blocks.
  Session run;
  for (const std::u16string& d : devices) run.desktop.cdl.picks.push_back(t::Choose(d));
  run.desktop.cdl.picks.push_back(t::Choose(dir.U("in.asm")));
  const std::u16string text = OpenAndStrip(run.platform);
  EXPECT_EQ(text, u"mov ax, 1 \r\n");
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
  WIN32_FIND_DATAW f;
  const HANDLE h = ::FindFirstFileW(W(dir / "*").c_str(), &f);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int names = 0;
  do names += f.cFileName[0] != L'.';
  while (::FindNextFileW(h, &f));
  ::FindClose(h);
  EXPECT_EQ(names, 1);
}

// The Windows file layer, with another program creating the chosen file while the text is
// written.
class RacedFiles final : public FileSystem {
 public:
  RacedFiles(FileSystem& files, std::string appears) : files_(files), appears_(appears) {}
  std::u16string Dir(std::u16string_view path) override { return files_.Dir(path); }
  void OpenInput(int n, std::u16string_view path) override { files_.OpenInput(n, path); }
  void OpenOutput(int n, std::u16string_view path) override { files_.OpenOutput(n, path); }
  bool Eof(int n) override { return files_.Eof(n); }
  std::u16string_view LineInput(int n) override { return files_.LineInput(n); }
  void Print(int n, std::u16string_view text) override {
    files_.Print(n, text);
    t::WriteBytes(appears_, "theirs");
  }
  void Close(int n) override { files_.Close(n); }
  std::uint64_t Lof(int n) override { return files_.Lof(n); }

 private:
  FileSystem& files_;
  std::string appears_;
};

TEST(WinStepsTest, ASaveToANewPathLeavesAFileThatAppearedMeanwhile) {
  t::TempDir dir;
  t::ScriptedDesktop desktop;
  WinFileSystem win_files;
  RacedFiles files(win_files, dir / "new.asm");
  Platform platform{desktop, files};
  desktop.cdl2.picks.push_back(t::Choose(dir.U("new.asm")));
  EXPECT_EQ(SaveText(platform, u"ours\r\n"), kFileCancelled);
  EXPECT_TRUE(desktop.boxes.empty());
  EXPECT_EQ(t::ReadBytes(dir / "new.asm"), "theirs");
}

TEST(WinStepsTest, APathLongerThanMaxPathOpensAndSaves) {
  t::TempDir dir;
  std::wstring folder = W(dir.path());
  for (wchar_t& c : folder) {
    if (c == L'/') c = L'\\';
  }
  for (int i = 0; i < 5; ++i) {
    folder += L"\\" + std::wstring(60, L'长');
    ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
  }
  const std::u16string in =
      t::U16(t::Utf8(std::u16string(folder.begin(), folder.end()))) + u"\\in.asm";
  const std::u16string out = in.substr(0, in.size() - 6) + u"out.asm";
  ASSERT_GT(in.size(), std::size_t{MAX_PATH});
  Session run;
  run.desktop.cdl2.picks.push_back(t::Choose(in));
  ASSERT_EQ(SaveText(run.platform, u"mov ax, 1 ;x\r\n;y\r\n"), u"");
  run.desktop.cdl.picks.push_back(t::Choose(in));
  const std::u16string text = OpenAndStrip(run.platform);
  EXPECT_EQ(text, u"mov ax, 1 \r\n");
  run.desktop.cdl2.picks.push_back(t::Choose(out));
  EXPECT_EQ(SaveText(run.platform, text), u"");
  run.desktop.cdl.picks.push_back(t::Choose(out));
  EXPECT_EQ(OpenAndStrip(run.platform), u"mov ax, 1 \r\n");
}

}  // namespace
}  // namespace tarvelin::win32
