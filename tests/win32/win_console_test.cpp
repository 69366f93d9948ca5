// Messages on a Windows standard stream: UTF-16 to a console, the console's code page to a
// file or a pipe; and the command line that a child is handed, word by word.

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "win32/console_out.h"
#include "win32/wtf8.h"

namespace tarvelin::win32 {
namespace {

using tarvelin::testing::TempDir;

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE && h != nullptr) ::CloseHandle(h);
  }
};

std::string ReadAll(HANDLE h) {
  std::string all;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) all.append(buf, got);
  return all;
}

// The probe beside this suite's program.
std::wstring Probe() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.rfind(L'\\') + 1) + L"cli_probe.exe";
}

struct RedirectCase {
  const char* name;
  std::string text;
  std::string bytes;  // in code page 936
};

TEST(ConsoleOutTest, RedirectedTextIsInTheConsolesCodePage) {
  const RedirectCase cases[] = {
      {"chinese", "\xE4\xB8\xAD\xE6\x96\x87.asm: no line to keep\n",
       "\xD6\xD0\xCE\xC4.asm: no line to keep\n"},
      {"outside 936", "\xE0\xB8\x81.asm\n", "?.asm\n"},
      {"no wtf-8",
       "a\xFF"
       "b\n",
       "a?b\n"},
  };
  TempDir dir;
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A pipe, read as the writer writes.
    Handle read, write;
    ASSERT_TRUE(::CreatePipe(&read.h, &write.h, nullptr, 0));
    const ConsoleOut to_pipe(write.h);
    EXPECT_FALSE(to_pipe.console());
    EXPECT_EQ(to_pipe.code_page(), 936u);  // no console here: the OEM code page
    ASSERT_TRUE(to_pipe.Write(c.text));
    ::CloseHandle(write.h);
    write.h = INVALID_HANDLE_VALUE;
    EXPECT_EQ(ReadAll(read.h), c.bytes);
    // A file.
    const std::wstring path = CallPath(dir / "out.txt");
    {
      Handle file;
      file.h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(file.h, INVALID_HANDLE_VALUE);
      const ConsoleOut to_file(file.h);
      EXPECT_FALSE(to_file.console());
      ASSERT_TRUE(to_file.Write(c.text));
    }
    EXPECT_EQ(tarvelin::testing::ReadBytes(dir / "out.txt"), c.bytes);
  }
}

TEST(ConsoleOutTest, AClosedPipeIsAFailedWrite) {
  Handle read, write;
  ASSERT_TRUE(::CreatePipe(&read.h, &write.h, nullptr, 0));
  ::CloseHandle(read.h);
  read.h = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(ConsoleOut(write.h).Write("x\n"));
}

// Runs `line` in a console of its own, a pseudo console: its exit status, or none where the
// system makes no pseudo console.
std::optional<DWORD> RunInConsole(std::wstring line) {
  using CreatePc = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
  using ClosePc = void(WINAPI*)(void*);
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  const auto create = reinterpret_cast<CreatePc>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "CreatePseudoConsole")));
  const auto close = reinterpret_cast<ClosePc>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "ClosePseudoConsole")));
  Handle in_read, in_write, out_read, out_write;
  void* console = nullptr;
  if (create == nullptr || close == nullptr || !::CreatePipe(&in_read.h, &in_write.h, nullptr, 0) ||
      !::CreatePipe(&out_read.h, &out_write.h, nullptr, 0) ||
      create({80, 25}, in_read.h, out_write.h, 0, &console) != S_OK) {
    return std::nullopt;
  }
  // What the console sends its terminal is drained, so that it never waits for the reader.
  // (No std::thread in this tool chain's thread model.)
  const HANDLE drain = ::CreateThread(
      nullptr, 0,
      [](void* pipe) -> DWORD {
        ReadAll(static_cast<HANDLE>(pipe));
        return 0;
      },
      out_read.h, 0, nullptr);
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> list_space(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_space.data());
  constexpr DWORD_PTR kPseudoConsole = 0x00020016;  // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE
  DWORD status = 99;
  if (drain != nullptr && ::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    STARTUPINFOEXW start{};
    start.StartupInfo.cb = sizeof start;
    start.lpAttributeList = list;
    PROCESS_INFORMATION child{};
    if (::UpdateProcThreadAttribute(list, 0, kPseudoConsole, console, sizeof console, nullptr,
                                    nullptr) &&
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                         EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &start.StartupInfo,
                         &child)) {
      ::WaitForSingleObject(child.hProcess, 60000);
      ::GetExitCodeProcess(child.hProcess, &status);
      ::CloseHandle(child.hThread);
      ::CloseHandle(child.hProcess);
    }
    ::DeleteProcThreadAttributeList(list);
  }
  close(console);
  ::CloseHandle(out_write.h);
  out_write.h = INVALID_HANDLE_VALUE;
  if (drain != nullptr) {
    ::WaitForSingleObject(drain, INFINITE);
    ::CloseHandle(drain);
  }
  return status;
}

TEST(ConsoleOutTest, AConsoleShowsEveryNameAndALineDrawnOver) {
  TempDir dir;
  const std::optional<DWORD> status =
      RunInConsole(L"\"" + Probe() + L"\" console \"" + CallPath(dir / "screen.txt") + L"\"");
  if (!status) GTEST_SKIP() << "no pseudo console on this system";
  ASSERT_EQ(*status, 0u);
  // The name outside the code page as it is, the progress line's last drawing alone, and
  // after it is cleared the next line in its place.
  EXPECT_EQ(tarvelin::testing::ReadBytes(dir / "screen.txt"),
            "\xE4\xB8\xAD\xE6\x96\x87 \xE0\xB8\x81.asm\n"
            "tarvelin-strip: 12 of 12 files\n"
            "end");
}

struct ChcpCase {
  unsigned code_page;
  std::string bytes;
};

// With a console, redirected text is in the code page that `chcp` set there, not the ANSI one.
TEST(ConsoleOutTest, RedirectedFromAConsoleTheBytesAreOfItsCodePage) {
  const ChcpCase cases[] = {
      {936, "\xD6\xD0\xCE\xC4 ?.asm\n"},
      {65001, "\xE4\xB8\xAD\xE6\x96\x87 \xE0\xB8\x81.asm\n"},
  };
  TempDir dir;
  for (const ChcpCase& c : cases) {
    SCOPED_TRACE(c.code_page);
    const std::optional<DWORD> status =
        RunInConsole(L"\"" + Probe() + L"\" chcp " + std::to_wstring(c.code_page) + L" \"" +
                     CallPath(dir / "out.txt") + L"\"");
    if (!status) GTEST_SKIP() << "no pseudo console on this system";
    ASSERT_EQ(*status, 0u);
    EXPECT_EQ(tarvelin::testing::ReadBytes(dir / "out.txt"), c.bytes);
  }
}

TEST(ProgramArgumentsTest, AChildGetsEveryWordWhole) {
  const std::wstring lone(1, wchar_t(0xDC01));
  std::wstring line =
      L"\"" + Probe() + L"\" args \u0E01.asm \"\u4E2D \u6587\\\"\" --force " + lone + L".inc";
  Handle read, write;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  ASSERT_TRUE(::CreatePipe(&read.h, &write.h, &inherit, 0));
  ::SetHandleInformation(read.h, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdOutput = write.h;
  start.hStdError = write.h;
  start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &start, &child));
  ::CloseHandle(write.h);
  write.h = INVALID_HANDLE_VALUE;
  const std::string out = ReadAll(read.h);
  ::WaitForSingleObject(child.hProcess, 60000);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  // ก.asm, 中 文" (a quote after a backslash is the quote itself), --force, the lone half.
  EXPECT_EQ(out,
            "e0b8812e61736d\n"
            "e4b8ad20e6968722\n"
            "2d2d666f726365\n"
            "edb0812e696e63\n");
}

}  // namespace
}  // namespace tarvelin::win32
