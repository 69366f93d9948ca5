#include "win32/win_desktop.h"

// windows.h first: commdlg.h builds on it.
#include <windows.h>
// clang-format off
#include <commdlg.h>
// clang-format on

#include "win32/wide.h"

namespace tarvelin::win32 {
namespace {

// Room for the longest path that Windows knows.
constexpr std::size_t kPathRoom = 32768;

// "desc|pattern|desc|pattern" as the common dialogs take it: each item ended by a NUL, the
// list by one more.
std::wstring FilterList(std::u16string_view filter) {
  std::wstring list = Wide(filter);
  for (wchar_t& c : list) {
    if (c == L'|') c = L'\0';
  }
  list.push_back(L'\0');
  list.push_back(L'\0');
  return list;
}

// Has the window under the pointer choose its cursor now, as a move of the pointer would
// make it: the pointer stands still while a file is read, and no message is handled
// meanwhile. Windows of other programs are left alone.
void RefreshCursor() {
  POINT p;
  if (!::GetCursorPos(&p)) return;
  const HWND h = ::WindowFromPoint(p);
  if (h == nullptr || ::GetWindowThreadProcessId(h, nullptr) != ::GetCurrentThreadId()) return;
  const LRESULT hit = ::SendMessageW(h, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
  ::SendMessageW(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h),
                 MAKELPARAM(static_cast<WORD>(hit), WM_MOUSEMOVE));
}

}  // namespace

void WinFileDialog::Show(bool save) {
  const std::wstring filter = FilterList(filter_);
  const std::wstring title = Wide(title_);
  std::wstring file(kPathRoom, L'\0');
  // A kept path that does not fit is not cut to a path of another file: the showing starts
  // with no name instead.
  if (file_name_.size() < kPathRoom) file.replace(0, file_name_.size(), Wide(file_name_));

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = static_cast<HWND>(owner_);
  ofn.lpstrFilter = filter_.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = title_.empty() ? nullptr : title.c_str();
  ofn.Flags = 0;

  const BOOL ok = save ? ::GetSaveFileNameW(&ofn) : ::GetOpenFileNameW(&ofn);
  if (!ok) {
    const DWORD err = ::CommDlgExtendedError();
    if (err == 0) {
      // Cancel, or the dialog closed: only a cancel the caller asked to hear of is reported.
      if (cancel_error_) throw PlatformError(kErrCancel, "cancel");
      return;
    }
    throw PlatformError(kErrObjectUnavailable,
                        "the file dialog failed (" + std::to_string(err) + ")",
                        static_cast<int>(err));
  }
  file_name_ = U16(file.c_str());
}

void WinDesktop::set_owner(void* hwnd) {
  owner_ = hwnd;
  cdl_.set_owner(hwnd);
  cdl2_.set_owner(hwnd);
}

int WinDesktop::MsgBox(std::u16string_view prompt, int buttons,
                       std::optional<std::u16string_view> title) {
  const std::wstring text = Wide(prompt);
  const std::wstring caption = Wide(title ? *title : kAppName);
  const bool yes_no = (buttons & 0xF) == kVbYesNo;
  // No icon; the first button is the default.
  const UINT style = (yes_no ? MB_YESNO : MB_OK) | MB_DEFBUTTON1 | MB_APPLMODAL;
  const int answer = ::MessageBoxW(static_cast<HWND>(owner_), text.c_str(), caption.c_str(), style);
  if (answer == 0) {
    throw PlatformError(kErrObjectUnavailable, "cannot show the message box",
                        static_cast<int>(::GetLastError()));
  }
  if (!yes_no) return kVbOk;
  // Any way of closing the box but Yes is No, so a file is never replaced without a Yes.
  return answer == IDYES ? kVbYes : kVbNo;
}

void WinDesktop::SetBusy(bool busy) {
  const bool was = busy_ > 0;
  busy_ = busy ? busy_ + 1 : (busy_ > 0 ? busy_ - 1 : 0);
  if (was != (busy_ > 0)) RefreshCursor();
}

}  // namespace tarvelin::win32
