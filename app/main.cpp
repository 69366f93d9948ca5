// tarvelin: the window program. It builds Form1, hands it the Qt dialogs and the POSIX file
// layer, and runs Qt's loop until the window closes.
//   tarvelin [Qt's options] [--help | --version] [FILE]

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "linux/locale_codec.h"
#include "linux/posix_files.h"
#include "linux/prefault.h"
#include "linux/save_signals.h"
#include "qt/qt_desktop.h"
#include "qt/qt_form.h"
#include "tarvelin/version.h"
#include "window/form1.h"

namespace {

constexpr char kUsage[] = "Usage: tarvelin [OPTION]... [FILE]\n";

void PrintHelp() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "Writes a copy of an assembly source with every ; line comment removed and every line\n"
      "ended in CR LF. A FILE is converted as if picked in the open dialog; then the save\n"
      "dialog asks where the copy goes.\n"
      "\n"
      "  -h, --help     show this help and exit\n"
      "  -v, --version  show the version and exit\n"
      "\n"
      "Qt's own options work too, such as -platform NAME, -style NAME, -stylesheet FILE.\n"
      "tarvelin-strip makes the same copy on the command line.\n",
      stdout);
}

// A command line is looked at twice: for --help and --version before Qt starts, so that they
// need no display, and for the rest once QApplication has taken out the options of its own.
enum class Ask { kRun, kHelp, kVersion };

Ask AskedFor(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "-h" || arg == "--help") return Ask::kHelp;
    if (arg == "-v" || arg == "--version") return Ask::kVersion;
  }
  return Ask::kRun;
}

// The one FILE, if any; false after telling what is wrong.
bool FileArgument(int argc, char** argv, std::optional<std::string>& file) {
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    if (options && arg.size() > 1 && arg.front() == '-') {
      std::fprintf(stderr, "tarvelin: unknown option '%s'\n%sTry 'tarvelin --help'.\n", argv[i],
                   kUsage);
      return false;
    }
    if (file) {
      std::fprintf(stderr, "tarvelin: one FILE at most\n%sTry 'tarvelin --help'.\n", kUsage);
      return false;
    }
    file = std::string(arg);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Files are read and written in the code page of the user's locale.
  std::setlocale(LC_ALL, "");
  // A file-size limit or a reader that leaves is a failed save, not the end of the program;
  // an ending signal takes the unfinished save's temporary file with it.
  tarvelin::InstallSaveSignals(true);
  switch (AskedFor(argc, argv)) {
    case Ask::kHelp:
      PrintHelp();
      return 0;
    case Ask::kVersion:
      std::printf("tarvelin %s\n", TARVELIN_VERSION);
      return 0;
    case Ask::kRun:
      break;
  }
  QApplication app(argc, argv);
  // The rule runs on the file's bytes: only a code page that keeps `;`, CR and LF out of its
  // characters gives the right text.
  try {
    tarvelin::CheckLocaleCodePage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvelin: %s\n", e.what());
    QMessageBox::critical(nullptr, QStringLiteral("Tarvelin"), QString::fromLocal8Bit(e.what()));
    return 2;
  }
  std::optional<std::string> file;
  if (!FileArgument(argc, argv, file)) return 2;
  tarvelin::KeepQtSettingsInMemory();
  tarvelin::InstallQtTranslations();
  QApplication::setApplicationName(QStringLiteral("Tarvelin"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/tarvelin/tarvelin.png")));

  tarvelin::QtForm1 window;
  tarvelin::QtDesktop desktop(&window);
  tarvelin::PosixFileSystem files;
  tarvelin::Prefaulter hints;
  tarvelin::Platform platform{desktop, files, &hints};
  tarvelin::Form1 form(window, platform);
  window.Attach(form);

  form.Form_Load();
  window.show();
  // The new window takes the keyboard, so that the button's focus holds from the start even
  // where no window manager hands it out.
  window.activateWindow();
  // The file's name as its bytes were given, whatever the locale.
  if (file) window.ConvertLater(tarvelin::DecodePath(*file));
  return QApplication::exec();
}
