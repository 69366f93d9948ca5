// Prints the text of Form1's status box in a running tarvelin.exe, as UTF-8: what the drive of
// the program reads after each run, since the X server shows no text of a control.
//   status_text.exe          the status box's text
//   status_text.exe button   the button's text
//   status_text.exe close    asks the window to close, as its close button does

#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  const std::string ask = argc > 1 ? argv[1] : "";
  const HWND form = ::FindWindowW(L"TarvelinForm1", nullptr);
  if (form == nullptr) return 2;
  if (ask == "close") return ::PostMessageW(form, WM_CLOSE, 0, 0) ? 0 : 4;
  // Status is the window's one text box, CHOSEFILE its one button.
  const HWND status =
      ::FindWindowExW(form, nullptr, ask == "button" ? L"Button" : L"Edit", nullptr);
  if (status == nullptr) return 3;
  wchar_t text[512];
  const int n = static_cast<int>(::SendMessageW(status, WM_GETTEXT, sizeof text / sizeof text[0],
                                                reinterpret_cast<LPARAM>(text)));
  std::string utf8(static_cast<std::size_t>(n) * 3 + 1, '\0');
  const int m = ::WideCharToMultiByte(CP_UTF8, 0, text, n, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(static_cast<std::size_t>(m > 0 ? m : 0));
  utf8 += '\n';
  DWORD done = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()),
              &done, nullptr);
  return 0;
}
