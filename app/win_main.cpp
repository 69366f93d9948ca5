// The Windows program: the platform's window, dialogs and file layer around Form1.

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/win32/win_desktop.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_form.h"
#include "window/form1.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  // Twips are a length, not a count of pixels: at more than 96 dpi the window grows with the
  // screen's resolution instead of being stretched blurred.
  ::SetProcessDPIAware();
  try {
    tarvelin::win32::WinDesktop desktop;
    tarvelin::win32::WinFileSystem files;
    tarvelin::Platform platform{desktop, files};
    tarvelin::win32::WinForm window(instance, &desktop);
    tarvelin::Form1 form(window, platform);
    window.Attach(form);
    return window.Run(show);
  } catch (const std::exception& e) {
    const std::string what = e.what();
    ::MessageBoxA(nullptr, what.c_str(), "Tarvelin", MB_OK);
    return 1;
  }
}
