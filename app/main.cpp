// tarvelin: the window program. It builds Form1, hands it the Qt dialogs and the POSIX file
// layer, and runs Qt's loop until the window closes.

#include <QApplication>
#include <QIcon>
#include <clocale>

#include "platform/platform.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/save_signals.h"
#include "platform/qt/qt_desktop.h"
#include "platform/qt/qt_form.h"
#include "window/form1.h"

int main(int argc, char** argv) {
  (void)argc;
  // Files are read and written in the code page of the user's locale.
  std::setlocale(LC_ALL, "");
  // A file-size limit or a reader that leaves is a failed save, not the end of the program;
  // an ending signal takes the unfinished save's temporary file with it.
  tarvelin::InstallSaveSignals(true);
  // The program takes no command line: Qt sees the program's name alone.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  tarvelin::KeepQtSettingsInMemory();
  QApplication::setApplicationName(QStringLiteral("Tarvelin"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/tarvelin/tarvelin.png")));

  tarvelin::QtForm1 window;
  tarvelin::QtDesktop desktop(&window);
  tarvelin::PosixFileSystem files;
  tarvelin::Platform platform{desktop, files};
  tarvelin::Form1 form(window, platform);
  window.Attach(form);

  form.Form_Load();
  window.show();
  // The new window takes the keyboard, so that the button's focus holds from the start even
  // where no window manager hands it out.
  window.activateWindow();
  return QApplication::exec();
}
