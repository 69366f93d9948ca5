#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "platform/form_view.h"
#include "win32/win_desktop.h"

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
  // the message loop until the window closes; `file`, when given, is converted first, as if
  // picked in the open dialog. Returns the process's exit code.
  int Run(int show, std::optional<std::u16string> file = std::nullopt);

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
  // The number of the program's icon in its resources.
  static constexpr int kIconResource = 1;

 private:
  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  // Runs one of the attached handlers; what it does not catch ends the program.
  void RunHandler(const std::function<void(FormEvents&)>& handler);
  // The controls and their font at this resolution.
  void Place(int dpi_x, int dpi_y);

  // Posted to convert the file handed in on the command line.
  static constexpr UINT kConvertHandedIn = WM_APP + 1;
  void Uncaught(const char* what, int number);
  HWND& ControlHwnd(ControlId id);

  HINSTANCE instance_;
  WinDesktop* desktop_;
  FormEvents* handlers_ = nullptr;
  HWND hwnd_ = nullptr;
  std::array<HWND, 4> controls_{};
  HWND focus_ = nullptr;  // the control that had the focus when the window was left
  HFONT font_ = nullptr;
  int system_dpi_ = 96;  // the resolution of the platform's font metrics
  std::u16string handed_in_;
  HICON big_icon_ = nullptr, small_icon_ = nullptr;
  int exit_code_ = 0;
};

// The file of `tarvelin.exe FILE`, as Explorer starts the program for "Open with" and for a file
// dropped on its icon; nothing for no argument, an empty one, or more than one.
std::optional<std::u16string> FileOnCommandLine(const wchar_t* command_line);

}  // namespace tarvelin::win32
