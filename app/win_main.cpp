// The Windows program: the platform's window, dialogs and file layer around Form1.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tarvelin/version.h"
#include "win32/processors.h"
#include "win32/win_desktop.h"
#include "win32/win_files.h"
#include "win32/win_form.h"
#include "window/english.h"
#include "window/form1.h"

namespace {

// The window program has no console to write to: --help and --version come in a box. Any other
// argument is a FILE, as before.
constexpr wchar_t kHelpText[] =
    L"Usage: tarvelin.exe [OPTION]... [FILE]\n"
    L"\n"
    L"Writes a copy of an assembly source with every ; line comment removed and every line "
    L"ended in CR LF. A FILE is converted as if picked in the open dialog; then the save "
    L"dialog asks where the copy goes.\n"
    L"\n"
    L"-h, --help, /?\tshow this help and exit\n"
    L"-v, --version\tshow the version and exit\n"
    L"\n"
    L"tarvelin-strip.exe makes the same copy on the command line.";

// The box that an option asks for, or none; arguments after "--" are files.
const wchar_t* InfoAskedFor(const wchar_t* command_line) {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(command_line, &argc);
  if (argv == nullptr) return nullptr;
  const wchar_t* info = nullptr;
  for (int i = 1; i < argc && info == nullptr; ++i) {
    const std::wstring_view arg = argv[i];
    if (arg == L"--") break;
    if (arg == L"-h" || arg == L"--help" || arg == L"/?") info = kHelpText;
    if (arg == L"-v" || arg == L"--version") info = L"tarvelin " TARVELIN_VERSION;
  }
  ::LocalFree(argv);
  return info;
}

// The dialogs and boxes with the program's texts in English, for a user of another language.
class EnglishDialog final : public tarvelin::FileDialog {
 public:
  explicit EnglishDialog(tarvelin::FileDialog& inner) : inner_(inner) {}
  void SetCancelError(bool on) override { inner_.SetCancelError(on); }
  void SetDialogTitle(std::u16string_view title) override {
    inner_.SetDialogTitle(tarvelin::InEnglish(title));
  }
  void SetFilter(std::u16string_view filter) override { inner_.SetFilter(filter); }
  void ShowOpen() override { inner_.ShowOpen(); }
  void ShowSave() override { inner_.ShowSave(); }
  std::u16string FileName() override { return inner_.FileName(); }
  void SetFileName(std::u16string_view path) override { inner_.SetFileName(path); }

 private:
  tarvelin::FileDialog& inner_;
};

class EnglishDesktop final : public tarvelin::Desktop {
 public:
  explicit EnglishDesktop(tarvelin::Desktop& inner)
      : inner_(inner), cdl_(inner.Cdl()), cdl2_(inner.Cdl2()) {}
  tarvelin::FileDialog& Cdl() override { return cdl_; }
  tarvelin::FileDialog& Cdl2() override { return cdl2_; }
  int MsgBox(std::u16string_view prompt, int buttons,
             std::optional<std::u16string_view> title = std::nullopt) override {
    if (title) title = tarvelin::InEnglish(*title);
    return inner_.MsgBox(tarvelin::InEnglish(prompt), buttons, title);
  }
  void SetBusy(bool busy) override { inner_.SetBusy(busy); }

 private:
  tarvelin::Desktop& inner_;
  EnglishDialog cdl_, cdl2_;
};

}  // namespace

// The manifest in the resources makes the process aware of each monitor's resolution: twips
// are a length, so the window grows with the screen's resolution instead of being stretched
// blurred.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  if (const wchar_t* info = InfoAskedFor(::GetCommandLineW())) {
    ::MessageBoxW(nullptr, info, L"Tarvelin", MB_OK);
    return 0;
  }
  try {
    tarvelin::win32::WinDesktop desktop;
    tarvelin::win32::WinFileSystem files;
    // The program's own texts as written (Chinese) for a Chinese user interface, English for
    // any other: the same texts as on Linux.
    const bool written = tarvelin::win32::UserReadsWrittenTexts();
    EnglishDesktop english(desktop);
    tarvelin::Platform platform{written ? static_cast<tarvelin::Desktop&>(desktop) : english,
                                files, nullptr, tarvelin::win32::ProcessorsAvailable()};
    tarvelin::win32::WinForm window(instance, &desktop);
    if (!written) window.ShowTextsAs(tarvelin::InEnglish);
    tarvelin::Form1 form(window, platform);
    window.Attach(form);
    return window.Run(show, tarvelin::win32::FileOnCommandLine(::GetCommandLineW()));
  } catch (const std::exception& e) {
    const std::string what = e.what();
    ::MessageBoxA(nullptr, what.c_str(), "Tarvelin", MB_OK);
    return 1;
  }
}
