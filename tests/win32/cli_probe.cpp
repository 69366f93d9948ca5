// A child for the command line's suite, which needs a process of its own: its command line as
// the system hands it over, and a console of its own.
//   cli_probe args WORD…     each word of its command line after "args", in WTF-8 as hex, a line
//   each cli_probe console FILE   writes on the console, then puts into FILE what the console shows

#include <windows.h>

#include <string>
#include <vector>

#include "win32/console_out.h"
#include "win32/win_args.h"
#include "win32/wtf8.h"

namespace {

bool Put(HANDLE h, const std::string& bytes) {
  DWORD done = 0;
  return ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
         done == bytes.size();
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Row `y` of the console as it shows it, without the blanks at its end.
std::u16string Row(HANDLE console, SHORT y) {
  std::u16string row(80, u' ');
  DWORD got = 0;
  ::ReadConsoleOutputCharacterW(console, reinterpret_cast<wchar_t*>(row.data()), 80, {0, y}, &got);
  row.resize(got);
  while (!row.empty() && row.back() == u' ') row.pop_back();
  return row;
}

}  // namespace

int main() {
  using namespace tarvelin::win32;
  const std::vector<std::string> words = ProgramArguments();
  if (words.size() >= 2 && words[1] == "args") {
    std::string out;
    for (std::size_t i = 2; i < words.size(); ++i) out += Hex(words[i]) + "\n";
    return Put(::GetStdHandle(STD_OUTPUT_HANDLE), out) ? 0 : 3;
  }
  if (words.size() == 3 && words[1] == "console") {
    // The pseudo console gives no standard handles of its own under Wine: they are taken.
    const HANDLE console =
        ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ::SetStdHandle(STD_ERROR_HANDLE, console);
    const ConsoleOut out(::GetStdHandle(STD_ERROR_HANDLE));
    if (!out.console()) return 4;
    // A name outside code page 936, then a progress line drawn over as the batch draws it.
    const std::string longer = "tarvelin-strip: 9 of 12 files, 1.5 MB";
    std::string shorter = "tarvelin-strip: 12 of 12 files";
    shorter.resize(longer.size(), ' ');  // blanks over the longer line, as the batch draws
    bool ok = out.Write("\xE4\xB8\xAD\xE6\x96\x87 \xE0\xB8\x81.asm\n") &&
              out.Write(std::string(1, '\r').append(longer)) &&
              out.Write(std::string(1, '\r').append(shorter));
    const std::u16string drawn = Row(console, 1);
    ok = ok && out.Write(std::string(1, '\r').append(longer.size(), ' ').append("\rend\n"));
    const std::u16string rows = Row(console, 0) + u"\n" + drawn + u"\n" + Row(console, 1);
    const HANDLE file = ::CreateFileW(CallPath(words[2]).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, 0, nullptr);
    ok = Put(file, Wtf8(rows)) && ok;
    ::CloseHandle(file);
    return ok ? 0 : 3;
  }
  if (words.size() == 4 && words[1] == "chcp") {
    const unsigned code_page = static_cast<unsigned>(std::stoul(words[2]));
    if (!::SetConsoleOutputCP(code_page)) return 5;
    const HANDLE file = ::CreateFileW(CallPath(words[3]).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, 0, nullptr);
    const ConsoleOut out(file);
    const bool ok = !out.console() && out.code_page() == code_page &&
                    out.Write("\xE4\xB8\xAD\xE6\x96\x87 \xE0\xB8\x81.asm\n");
    ::CloseHandle(file);
    return ok ? 0 : 3;
  }
  return 2;
}
