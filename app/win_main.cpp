// The Windows program: the platform's window, dialogs and file layer around Form1.

#include <windows.h>

#include <stdexcept>
#include <string>

#include "win32/processors.h"
#include "win32/win_desktop.h"
#include "win32/win_files.h"
#include "win32/win_form.h"
#include "window/form1.h"

// The manifest in the resources makes the process aware of each monitor's resolution: twips
// are a length, so the window grows with the screen's resolution instead of being stretched
// blurred.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  try {
    tarvelin::win32::WinDesktop desktop;
    tarvelin::win32::WinFileSystem files;
    tarvelin::Platform platform{desktop, files, nullptr, tarvelin::win32::ProcessorsAvailable()};
    tarvelin::win32::WinForm window(instance, &desktop);
    tarvelin::Form1 form(window, platform);
    window.Attach(form);
    return window.Run(show, tarvelin::win32::FileOnCommandLine(::GetCommandLineW()));
  } catch (const std::exception& e) {
    const std::string what = e.what();
    ::MessageBoxA(nullptr, what.c_str(), "Tarvelin", MB_OK);
    return 1;
  }
}
