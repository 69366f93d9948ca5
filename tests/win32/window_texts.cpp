// Prints the texts of a top-level window and of every control in it, one a line, as UTF-8: what
// the drives read of a message box or an installer's page, since the X server shows no text
// of a control.
//   window_texts.exe TITLE     the visible window with exactly this title; exit 2 if none

#include <windows.h>

#include <string>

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

struct Search {
  const wchar_t* title;
  HWND found;
};

BOOL CALLBACK FindVisible(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  if (::IsWindowVisible(window) && TextOf(window) == search->title) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK AddText(HWND window, LPARAM param) {
  // A page of a wizard keeps the controls of the pages not shown: only what is seen counts.
  if (::IsWindowVisible(window))
    *reinterpret_cast<std::string*>(param) += Utf8(TextOf(window)) + '\n';
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 1;
  Search search{argv[1], nullptr};
  ::EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return 2;
  std::string texts = Utf8(TextOf(search.found)) + '\n';
  ::EnumChildWindows(search.found, AddText, reinterpret_cast<LPARAM>(&texts));
  DWORD done = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), texts.data(), static_cast<DWORD>(texts.size()),
              &done, nullptr);
  return 0;
}
