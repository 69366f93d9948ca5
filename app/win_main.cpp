// The Windows program: the platform's window, dialogs and file layer around Form1.

#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "win32/win_desktop.h"
#include "win32/win_files.h"
#include "win32/win_form.h"
#include "window/english.h"
#include "window/form1.h"

namespace {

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
  try {
    tarvelin::win32::WinDesktop desktop;
    tarvelin::win32::WinFileSystem files;
    // The program's own texts as written (Chinese) for a Chinese user interface, English for
    // any other: the same texts as on Linux.
    const bool written = tarvelin::win32::UserReadsWrittenTexts();
    EnglishDesktop english(desktop);
    tarvelin::Platform platform{written ? static_cast<tarvelin::Desktop&>(desktop) : english,
                                files};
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
