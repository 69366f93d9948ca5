// What the drives read of a message box or an installer's page, since the X server shows no
// text of a control:
//   window_texts.exe TITLE       the texts of every visible window with exactly this title (a
//                                box may carry its owner's) and of the controls shown in it,
//                                one a line, as UTF-8; exit 2 if there is none
//   window_texts.exe TITLE TEXT  where the control of that text is, "X Y" on the screen, for a
//                                click; exit 3 if there is none

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
  std::string utf8(text.size() * 3 + 1, '\0');
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return utf8;
}

std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

// The visible windows, or controls, of one text. A wizard keeps the controls of the pages that
// it does not show: only what is seen counts.
struct Search {
  std::wstring text;
  std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (::IsWindowVisible(window) && TextOf(window) == search->text) search->found.push_back(window);
  return TRUE;
}

BOOL CALLBACK AddText(HWND window, LPARAM param) {
  if (::IsWindowVisible(window))
    *reinterpret_cast<std::string*>(param) += Utf8(TextOf(window)) + '\n';
  return TRUE;
}

void Print(const std::string& text) {
  DWORD done = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &done, nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) return 1;
  Search windows{argv[1], {}};
  ::EnumWindows(Collect, reinterpret_cast<LPARAM>(&windows));
  if (windows.found.empty()) return 2;
  if (argc == 2) {
    std::string texts;
    for (HWND window : windows.found) {
      texts += Utf8(TextOf(window)) + '\n';
      ::EnumChildWindows(window, AddText, reinterpret_cast<LPARAM>(&texts));
    }
    Print(texts);
    return 0;
  }
  Search controls{argv[2], {}};
  for (HWND window : windows.found) {
    ::EnumChildWindows(window, Collect, reinterpret_cast<LPARAM>(&controls));
  }
  if (controls.found.empty()) return 3;
  RECT rect{};
  ::GetWindowRect(controls.found.front(), &rect);
  Print(std::to_string((rect.left + rect.right) / 2) + ' ' +
        std::to_string((rect.top + rect.bottom) / 2) + '\n');
  return 0;
}
