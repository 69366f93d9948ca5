#include "platform/win32/win_form.h"

#include <exception>
#include <string>

#include "platform/form_design.h"
#include "platform/win32/wide.h"

namespace tarvelin::win32 {
namespace {

// Command ids of the controls: clear of IDOK and IDCANCEL, which the dialog manager sends.
constexpr int kFirstControlId = 100;

int ControlIndex(ControlId id) { return static_cast<int>(id); }

const wchar_t* ClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::kPushButton:
      return L"BUTTON";
    case ControlKind::kTextBox:
      return L"EDIT";
    case ControlKind::kLabel:
      break;
  }
  return L"STATIC";
}

DWORD StyleOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::kPushButton:
      return WS_TABSTOP | BS_PUSHBUTTON;  // neither default nor cancel button
    case ControlKind::kTextBox:
      return WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;  // one line, no scroll bars
    case ControlKind::kLabel:
      break;
  }
  return SS_LEFT;  // left-aligned, wrapping, no border; takes no focus
}

// Twips to pixels at the screen's resolution: 1440 twips to the inch.
int Px(int twips, int dpi) { return ::MulDiv(twips, dpi, 1440); }

// The first icon of the program file: the one that Explorer shows for it.
BOOL CALLBACK FirstIcon(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  *reinterpret_cast<LPWSTR*>(out) = name;
  return FALSE;
}

}  // namespace

WinForm::WinForm(HINSTANCE instance, WinDesktop* desktop)
    : instance_(instance), desktop_(desktop) {}

WinForm::~WinForm() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

HWND& WinForm::ControlHwnd(ControlId id) { return controls_[ControlIndex(id)]; }

void WinForm::Create() {
  LPWSTR icon_name = nullptr;
  ::EnumResourceNamesW(instance_, RT_GROUP_ICON, FirstIcon, reinterpret_cast<LONG_PTR>(&icon_name));
  if (icon_name != nullptr) {
    big_icon_ = static_cast<HICON>(::LoadImageW(instance_, icon_name, IMAGE_ICON,
                                                ::GetSystemMetrics(SM_CXICON),
                                                ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    small_icon_ = static_cast<HICON>(::LoadImageW(instance_, icon_name, IMAGE_ICON,
                                                  ::GetSystemMetrics(SM_CXSMICON),
                                                  ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  }

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance_;
  wc.hIcon = big_icon_ != nullptr ? big_icon_ : ::LoadIconW(nullptr, IDI_APPLICATION);
  wc.hIconSm = small_icon_;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    throw PlatformError(kErrObjectUnavailable, "cannot register the window class",
                        static_cast<int>(::GetLastError()));
  }

  const HDC screen = ::GetDC(nullptr);
  const int dpi_x = ::GetDeviceCaps(screen, LOGPIXELSX);
  const int dpi_y = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);

  constexpr DWORD kFrame = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  RECT r{0, 0, Px(kClientWidthTwips, dpi_x), Px(kClientHeightTwips, dpi_y)};
  ::AdjustWindowRectEx(&r, kFrame, FALSE, 0);
  hwnd_ = ::CreateWindowExW(0, kClassName, L"", kFrame, CW_USEDEFAULT, CW_USEDEFAULT,
                            r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance_, this);
  if (hwnd_ == nullptr) {
    throw PlatformError(kErrObjectUnavailable, "cannot create the window",
                        static_cast<int>(::GetLastError()));
  }
  if (desktop_ != nullptr) desktop_->set_owner(hwnd_);

  // The platform's font for dialogs and messages, for every control.
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    font_ = ::CreateFontIndirectW(&metrics.lfMessageFont);
  }
  const HGDIOBJ font = font_ != nullptr ? font_ : ::GetStockObject(DEFAULT_GUI_FONT);

  // Created in tab order, which is also the order in which Tab moves through them.
  for (const ControlDesign& c : kForm1Controls) {
    const DWORD ex = c.kind == ControlKind::kTextBox ? WS_EX_CLIENTEDGE : 0;
    const std::wstring text = Wide(c.text);
    const HWND h = ::CreateWindowExW(
        ex, ClassOf(c.kind), text.c_str(), WS_CHILD | WS_VISIBLE | StyleOf(c.kind),
        Px(c.left, dpi_x), Px(c.top, dpi_y), Px(c.width, dpi_x), Px(c.height, dpi_y), hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + ControlIndex(c.id))),
        instance_, nullptr);
    if (h == nullptr) {
      throw PlatformError(kErrObjectUnavailable, "cannot create control " + std::string(c.name),
                          static_cast<int>(::GetLastError()));
    }
    ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    ControlHwnd(c.id) = h;
  }
  focus_ = ControlHwnd(ControlId::kChoseFile);
}

int WinForm::Run(int show) {
  Create();
  try {
    if (handlers_ != nullptr) handlers_->Form_Load();
  } catch (const PlatformError& e) {
    Uncaught(e.what(), e.number());
    return exit_code_;
  }
  Show(show);

  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // The dialog manager gives the window Tab between its controls.
    if (::IsDialogMessageW(hwnd_, &msg)) continue;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  hwnd_ = nullptr;
  return exit_code_;
}

void WinForm::Show(int show) {
  ::ShowWindow(hwnd_, show);
  ::UpdateWindow(hwnd_);
  ::SetFocus(focus_);
}

void WinForm::SetCaption(std::u16string_view text) {
  if (!::SetWindowTextW(hwnd_, Wide(text).c_str())) {
    throw PlatformError(kErrObjectUnavailable, "cannot set the window title",
                        static_cast<int>(::GetLastError()));
  }
}

void WinForm::SetControlText(ControlId control, std::u16string_view text) {
  const HWND h = ControlHwnd(control);
  if (!::SetWindowTextW(h, Wide(text).c_str())) {
    throw PlatformError(kErrObjectUnavailable, "cannot set a control's text",
                        static_cast<int>(::GetLastError()));
  }
  // Shows at once, also when a dialog follows before the window's next paint.
  ::UpdateWindow(h);
}

void WinForm::Click() {
  try {
    if (handlers_ != nullptr) handlers_->CHOSEFILE_Click();
  } catch (const PlatformError& e) {
    Uncaught(e.what(), e.number());
  } catch (const std::exception& e) {
    Uncaught(e.what(), kErrOutOfMemory);
  }
}

// A failure that the handlers do not catch ends the program, after saying what it was.
void WinForm::Uncaught(const char* what, int number) {
  std::u16string text = u"运行时错误 " + U16(std::to_wstring(number)) + u"\r\n";
  const std::string msg(what);
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, msg.data(), static_cast<int>(msg.size()), nullptr, 0);
  std::wstring wmsg(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, msg.data(), static_cast<int>(msg.size()), wmsg.data(), n);
  }
  text += U16(wmsg);
  ::MessageBoxW(hwnd_, Wide(text).c_str(), Wide(WinDesktop::kAppName).c_str(), MB_OK);
  exit_code_ = 1;
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

LRESULT CALLBACK WinForm::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<WinForm*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<WinForm*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr || self->hwnd_ != hwnd) return ::DefWindowProcW(hwnd, msg, wp, lp);
  return self->Handle(msg, wp, lp);
}

LRESULT WinForm::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  const HWND button = ControlHwnd(ControlId::kChoseFile);
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wp) == kFirstControlId + ControlIndex(ControlId::kChoseFile) &&
          HIWORD(wp) == BN_CLICKED) {
        Click();
        return 0;
      }
      // Enter reaches the window as IDOK: on the focused button it is a click, as in a dialog.
      if (LOWORD(wp) == IDOK && lp == 0 && ::GetFocus() == button) {
        Click();
        return 0;
      }
      break;
    case WM_ACTIVATE:
      // Keep the focus on the control that had it when the window was left, a dialog shown.
      if (LOWORD(wp) == WA_INACTIVE) {
        const HWND f = ::GetFocus();
        if (f != nullptr && ::IsChild(hwnd_, f)) focus_ = f;
      } else if (focus_ != nullptr) {
        ::SetFocus(focus_);
      }
      return 0;
    case WM_SETFOCUS:
      if (focus_ != nullptr) ::SetFocus(focus_);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(exit_code_);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace tarvelin::win32
