#include "win32/win_form.h"

#include <shellapi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/form_design.h"
#include "win32/wide.h"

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

// Twips to pixels at the screen's resolution (1440 twips to the inch), at `scale` of the
// design (1: as drawn).
int Px(int twips, int dpi, double scale = 1.0) {
  return static_cast<int>(std::lround(static_cast<double>(twips) * dpi * scale / 1440));
}

// The design was drawn for a 9-point font: 12 pixels high at 96 dots per inch.
constexpr double kDesignFontPoints = 9.0;
// How far the layout grows, in steps, to make room for a text that does not fit yet.
constexpr double kScaleStep = 1.0 / 16;
constexpr double kLargestScale = 8.0;

std::wstring WindowText(HWND h) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(h)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(::GetWindowTextW(h, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Whether the control's text shows whole in a box of `width` x `height` pixels, in `font`.
bool Fits(HDC dc, HFONT font, ControlKind kind, HWND control, int width, int height) {
  const std::wstring text = WindowText(control);
  const HGDIOBJ old = ::SelectObject(dc, font);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  bool fits = true;
  if (kind == ControlKind::kLabel) {
    RECT need{0, 0, width, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_LEFT);
    fits = need.right <= width && need.bottom <= height;
  } else {
    SIZE extent{0, 0};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    // A button's frame and padding, or an edit box's sunken edge and margins, either side.
    const int sides = kind == ControlKind::kPushButton ? 16 : 12;
    const int above_below = kind == ControlKind::kPushButton ? 10 : 8;
    fits = extent.cx + sides <= width && tm.tmHeight + above_below <= height;
  }
  ::SelectObject(dc, old);
  return fits;
}

// The one file of a drop, or nothing when several came or a folder.
std::optional<std::u16string> DroppedFile(HDROP drop) {
  if (::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) != 1) return std::nullopt;
  const UINT n = ::DragQueryFileW(drop, 0, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::vector<wchar_t> name(n + 1, L'\0');
  if (::DragQueryFileW(drop, 0, name.data(), n + 1) != n) return std::nullopt;
  const DWORD attrs = ::GetFileAttributesW(name.data());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return U16(std::wstring_view(name.data(), n));
}

}  // namespace

bool UserReadsWrittenTexts() { return ShowsWrittenTexts(::GetUserDefaultUILanguage()); }

std::optional<std::u16string> FileOnCommandLine(const wchar_t* command_line) {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(command_line, &argc);
  if (argv == nullptr) return std::nullopt;
  std::optional<std::u16string> file;
  if (argc == 2 && argv[1][0] != L'\0') file = U16(argv[1]);
  ::LocalFree(argv);
  return file;
}

WinForm::WinForm(HINSTANCE instance, WinDesktop* desktop)
    : instance_(instance), desktop_(desktop) {}

WinForm::~WinForm() {
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  if (font_ != nullptr) ::DeleteObject(font_);
}

HWND& WinForm::ControlHwnd(ControlId id) { return controls_[ControlIndex(id)]; }

void WinForm::Create() {
  // By its number, which stays valid for the life of the module. Without it (a test program)
  // the window has the platform's default icon.
  const LPCWSTR icon = MAKEINTRESOURCEW(kIconResource);
  big_icon_ =
      static_cast<HICON>(::LoadImageW(instance_, icon, IMAGE_ICON, ::GetSystemMetrics(SM_CXICON),
                                      ::GetSystemMetrics(SM_CYICON), LR_SHARED));
  small_icon_ =
      static_cast<HICON>(::LoadImageW(instance_, icon, IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                      ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));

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
  // A file dropped on the window is converted as if picked in the open dialog.
  ::DragAcceptFiles(hwnd_, TRUE);

  // Created in tab order, which is also the order in which Tab moves through them.
  for (const ControlDesign& c : kForm1Controls) {
    const DWORD ex = c.kind == ControlKind::kTextBox ? WS_EX_CLIENTEDGE : 0;
    const std::wstring text = Wide(shown_(c.text));
    const HWND h = ::CreateWindowExW(
        ex, ClassOf(c.kind), text.c_str(), WS_CHILD | WS_VISIBLE | StyleOf(c.kind), 0, 0, 0, 0,
        hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + ControlIndex(c.id))),
        instance_, nullptr);
    if (h == nullptr) {
      throw PlatformError(kErrObjectUnavailable, "cannot create control " + std::string(c.name),
                          static_cast<int>(::GetLastError()));
    }
    ControlHwnd(c.id) = h;
  }
  system_dpi_ = dpi_y;
  designed_ = SIZE{Px(kClientWidthTwips, dpi_x), Px(kClientHeightTwips, dpi_y)};
  Place(dpi_x, dpi_y);
  focus_ = ControlHwnd(ControlId::kChoseFile);
}

double WinForm::FittingScale(HFONT font, int dpi_x, int dpi_y) const {
  LOGFONTW logical{};
  ::GetObjectW(font, sizeof logical, &logical);
  const double pixels = std::abs(logical.lfHeight);
  double scale = std::max(1.0, pixels / (kDesignFontPoints * dpi_y / 72));
  const HDC dc = ::GetDC(hwnd_);
  const auto fits_at = [&](double s) {
    for (const ControlDesign& c : kForm1Controls) {
      if (!Fits(dc, font, c.kind, controls_[ControlIndex(c.id)], Px(c.width, dpi_x, s),
                Px(c.height, dpi_y, s))) {
        return false;
      }
    }
    return true;
  };
  while (scale < kLargestScale && !fits_at(scale)) scale += kScaleStep;
  ::ReleaseDC(hwnd_, dc);
  return scale;
}

void WinForm::Place(int dpi_x, int dpi_y) {
  // The platform's font for dialogs and messages, which it gives at the system's resolution.
  HFONT font = nullptr;
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    metrics.lfMessageFont.lfHeight = ::MulDiv(metrics.lfMessageFont.lfHeight, dpi_y, system_dpi_);
    font = ::CreateFontIndirectW(&metrics.lfMessageFont);
  }
  const HGDIOBJ shown = font != nullptr ? font : ::GetStockObject(DEFAULT_GUI_FONT);
  // The design's sizes at the design's font are the least: a larger font (a larger text size
  // in the settings) and any text that would not fit make the whole design larger alike.
  const double scale = FittingScale(static_cast<HFONT>(shown), dpi_x, dpi_y);
  for (const ControlDesign& c : kForm1Controls) {
    const HWND h = ControlHwnd(c.id);
    ::MoveWindow(h, Px(c.left, dpi_x, scale), Px(c.top, dpi_y, scale), Px(c.width, dpi_x, scale),
                 Px(c.height, dpi_y, scale), TRUE);
    ::SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(shown), TRUE);
  }
  if (font_ != nullptr) ::DeleteObject(font_);
  font_ = font;
  // The window follows the design's size, unless the user made it larger.
  const SIZE client{Px(kClientWidthTwips, dpi_x, scale), Px(kClientHeightTwips, dpi_y, scale)};
  RECT now{};
  ::GetClientRect(hwnd_, &now);
  const bool at_design = now.right == designed_.cx && now.bottom == designed_.cy;
  if (scale != scale_ || dpi_x != dpi_x_ || dpi_y != dpi_y_) {
    const SIZE want =
        at_design ? client : SIZE{std::max(now.right, client.cx), std::max(now.bottom, client.cy)};
    RECT frame{0, 0, want.cx, want.cy};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongW(hwnd_, GWL_STYLE)), FALSE, 0);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  designed_ = client;
  scale_ = scale;
  dpi_x_ = dpi_x;
  dpi_y_ = dpi_y;
}

int WinForm::Run(int show, std::optional<std::u16string> file) {
  Create();
  try {
    if (handlers_ != nullptr) handlers_->Form_Load();
  } catch (const PlatformError& e) {
    Uncaught(e.what(), e.number());
    return exit_code_;
  }
  Show(show);
  // Converted from the loop, once the window stands shown and active.
  if (file) {
    handed_in_ = std::move(*file);
    ::PostMessageW(hwnd_, kConvertHandedIn, 0, 0);
  }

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
  if (!::SetWindowTextW(hwnd_, Wide(shown_(text)).c_str())) {
    throw PlatformError(kErrObjectUnavailable, "cannot set the window title",
                        static_cast<int>(::GetLastError()));
  }
}

void WinForm::SetControlText(ControlId control, std::u16string_view text) {
  const HWND h = ControlHwnd(control);
  if (!::SetWindowTextW(h, Wide(shown_(text)).c_str())) {
    throw PlatformError(kErrObjectUnavailable, "cannot set a control's text",
                        static_cast<int>(::GetLastError()));
  }
  // A text that would not fit makes the design larger.
  if (FittingScale(
          font_ != nullptr ? font_ : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT)), dpi_x_,
          dpi_y_) != scale_) {
    Place(dpi_x_, dpi_y_);
  }
  // Shows at once, also when a dialog follows before the window's next paint.
  ::UpdateWindow(h);
}

void WinForm::RunHandler(const std::function<void(FormEvents&)>& handler) {
  if (handlers_ == nullptr) return;
  try {
    handler(*handlers_);
  } catch (const PlatformError& e) {
    Uncaught(e.what(), e.number());
  } catch (const std::exception& e) {
    Uncaught(e.what(), kErrOutOfMemory);
  }
}

// A failure that the handlers do not catch ends the program, after saying what it was.
void WinForm::Uncaught(const char* what, int number) {
  std::u16string text =
      std::u16string(shown_(u"运行时错误 ")) + U16(std::to_wstring(number)) + u"\r\n";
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
        RunHandler([](FormEvents& form) { form.CHOSEFILE_Click(); });
        return 0;
      }
      // Enter reaches the window as IDOK: on the focused button it is a click, as in a dialog.
      if (LOWORD(wp) == IDOK && lp == 0 && ::GetFocus() == button) {
        RunHandler([](FormEvents& form) { form.CHOSEFILE_Click(); });
        return 0;
      }
      break;
    case kConvertHandedIn: {
      const std::u16string file = std::move(handed_in_);
      RunHandler([&file](FormEvents& form) { form.ConvertFile(file); });
      return 0;
    }
    case WM_DROPFILES: {
      const auto drop = reinterpret_cast<HDROP>(wp);
      const std::optional<std::u16string> file = DroppedFile(drop);
      ::DragFinish(drop);
      if (file) RunHandler([&file](FormEvents& form) { form.ConvertFile(*file); });
      return 0;
    }
    case WM_SETCURSOR:
      // Over the window and every control, while a file is read or written.
      if (desktop_ != nullptr && desktop_->busy()) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_SETTINGCHANGE:
      // A new text size in the settings: the font and the design at it anew.
      if (wp == SPI_SETNONCLIENTMETRICS) Place(dpi_x_, dpi_y_);
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another resolution: the same twips in its pixels.
      Place(LOWORD(wp), HIWORD(wp));
      const RECT& r = *reinterpret_cast<const RECT*>(lp);
      ::SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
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
