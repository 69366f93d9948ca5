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
// at 96 dpi). The design holds for the 9-point font of the system's messages: a larger one
// (a larger text size) scales every place and size alike, and so does a text that would not
// fit, until every text shows whole. It calls the handlers that are attached to it.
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
  // What shows for each text as written (English for a user of another language); before
  // Create.
  using TextShown = std::u16string_view (*)(std::u16string_view);
  void ShowTextsAs(TextShown shown) { shown_ = shown; }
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
  // The controls and their font at this resolution, at the least scale at which every text fits.
  void Place(int dpi_x, int dpi_y);
  double FittingScale(HFONT font, int dpi_x, int dpi_y) const;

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
  int dpi_x_ = 96, dpi_y_ = 96;
  double scale_ = 0;  // of the design, as placed last
  SIZE designed_{};   // the client area at that scale
  TextShown shown_ = [](std::u16string_view text) { return text; };
  std::u16string handed_in_;
  HICON big_icon_ = nullptr, small_icon_ = nullptr;
  int exit_code_ = 0;
};

// Whether the texts show as written (Chinese) for a user interface in this language: for
// Chinese, and for the neutral and invariant languages, the C locale's counterparts. English
// for every other.
constexpr bool ShowsWrittenTexts(LANGID language) {
  const WORD primary = PRIMARYLANGID(language);
  return primary == LANG_CHINESE || primary == LANG_NEUTRAL || primary == LANG_INVARIANT;
}
// The same for the user's own language.
bool UserReadsWrittenTexts();

// The file of `tarvelin.exe FILE`, as Explorer starts the program for "Open with" and for a file
// dropped on its icon; nothing for no argument, an empty one, or more than one.
std::optional<std::u16string> FileOnCommandLine(const wchar_t* command_line);

}  // namespace tarvelin::win32
