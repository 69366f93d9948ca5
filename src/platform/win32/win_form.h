#pragma once

#include <windows.h>

#include <array>

#include "platform/form_view.h"
#include "platform/win32/win_desktop.h"

namespace tarvelin::win32 {

// Form1 on the Windows API: a top-level window with a sizable frame and the controls of
// kForm1Controls, placed in twips at the screen's resolution (304 x 192 pixels of client area
// at 96 dpi). It calls the handlers that are attached to it.
class WinForm final : public FormView {
 public:
  // `desktop`, when given, has its dialogs and boxes made modal to this window.
  WinForm(HINSTANCE instance, WinDesktop* desktop);
  ~WinForm() override;
  WinForm(const WinForm&) = delete;
  WinForm& operator=(const WinForm&) = delete;

  // Creates the window, runs Form_Load, shows the window with the focus on CHOSEFILE and runs
  // the message loop until the window closes. Returns the process's exit code.
  int Run(int show);

  // The steps of Run, for tests: the window and its controls, hidden; then shown, with the
  // focus on CHOSEFILE.
  void Create();
  void Show(int show);
  // The handlers that Run and a click call.
  void Attach(FormEvents& handlers) { handlers_ = &handlers; }
  HWND hwnd() const { return hwnd_; }
  HWND control(ControlId id) const { return controls_[static_cast<int>(id)]; }

  void SetCaption(std::u16string_view text) override;
  void SetControlText(ControlId control, std::u16string_view text) override;

  // The Win32 class name of the window, for finding it from outside.
  static constexpr wchar_t kClassName[] = L"TarvelinForm1";

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  void Click();
  void Uncaught(const char* what, int number);
  HWND& ControlHwnd(ControlId id);

  HINSTANCE instance_;
  WinDesktop* desktop_;
  FormEvents* handlers_ = nullptr;
  HWND hwnd_ = nullptr;
  std::array<HWND, 4> controls_{};
  HWND focus_ = nullptr;  // the control that had the focus when the window was left
  HFONT font_ = nullptr;
  HICON big_icon_ = nullptr, small_icon_ = nullptr;
  int exit_code_ = 0;
};

}  // namespace tarvelin::win32
