// tarvelin: the window program. It builds Form1, hands it the Qt dialogs and the POSIX file
// layer, and runs Qt's loop until the window closes.
//   tarvelin [Qt's options] [--help | --version] [FILE]

#include <sys/stat.h>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "linux/locale_codec.h"
#include "linux/posix_files.h"
#include "linux/prefault.h"
#include "linux/processors.h"
#include "linux/save_signals.h"
#include "platform/platform.h"
#include "qt/qt_desktop.h"
#include "qt/qt_form.h"
#include "tarvelin/version.h"
#include "window/english.h"
#include "window/form1.h"

namespace {

constexpr char kUsage[] = "Usage: tarvelin [OPTION]... [FILE]\n";

constexpr std::string_view kHelpText =
    "Writes a copy of an assembly source with every ; line comment removed and every line\n"
    "ended in CR LF. A FILE is converted as if picked in the open dialog; then the save\n"
    "dialog asks where the copy goes.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -v, --version  show the version and exit\n"
    "\n"
    "Qt's own options work too, such as -platform NAME, -style NAME, -stylesheet FILE.\n"
    "tarvelin-strip makes the same copy on the command line.\n";

// Writes --help or --version to standard output; a failed write is a failure, said on
// standard error.
int PrintInfo(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "tarvelin: cannot write standard output: %s\n", std::strerror(errno));
    return 2;
  }
  return 0;
}

// A command line is looked at before Qt starts, so that --help, --version and a wrong command
// line need no display: Qt connects to one as it takes out its own options.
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

// Qt's own options (of QGuiApplication, QApplication and the X11 plugin), which Qt takes with
// one dash or two: those whose value is the next argument unless given as NAME=VALUE, and
// those without one.
constexpr std::string_view kQtValued[] = {"platform",
                                          "platformpluginpath",
                                          "platformtheme",
                                          "plugin",
                                          "qwindowgeometry",
                                          "qwindowicon",
                                          "qwindowtitle",
                                          "session",
                                          "display",
                                          "geometry",
                                          "title",
                                          "icon",
                                          "name",
                                          "style",
                                          "stylesheet",
                                          "qmljsdebugger",
                                          "dialogs",
                                          "fontengine",
                                          "darkmode"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb",
                                         "dograb",  "sync",        "testability"};

bool IsOneOf(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

struct CommandLine {
  // argv[0] and Qt's options with their values, for QApplication: what follows "--" never
  // reaches Qt, which would take a FILE named like one of its options.
  std::vector<char*> qt;
  std::optional<std::string> file;
};

// Splits the command line; false after telling what is wrong.
bool Parse(int argc, char** argv, CommandLine& line) {
  line.qt.push_back(argv[0]);
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options && arg == "--") {
      options = false;
      continue;
    }
    if (options && arg.size() > 1 && arg.front() == '-') {
      std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
      const std::size_t equals = name.find('=');
      const bool has_value = equals != std::string_view::npos;
      name = name.substr(0, equals);
      if (IsOneOf(name, kQtValued)) {
        line.qt.push_back(argv[i]);
        if (!has_value && i + 1 < argc) line.qt.push_back(argv[++i]);
        continue;
      }
      if (!has_value && IsOneOf(name, kQtFlags)) {
        line.qt.push_back(argv[i]);
        continue;
      }
      std::fprintf(stderr, "tarvelin: unknown option '%s'\n%sTry 'tarvelin --help'.\n", argv[i],
                   kUsage);
      return false;
    }
    if (line.file) {
      std::fprintf(stderr, "tarvelin: one FILE at most\n%sTry 'tarvelin --help'.\n", kUsage);
      return false;
    }
    line.file = std::string(arg);
  }
  line.qt.push_back(nullptr);
  return true;
}

// Without a session bus, a D-Bus library that may start one (dbus-x11's autolaunch, which
// Qt's accessibility bridge and GTK's theme reach) starts a bus of its own: it writes into
// the home folder and outlives the program. Where there is none, the address leads nowhere
// (no folder holds anything under /dev/null). A bus that the session has is used as it is.
void KeepToTheSessionsBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    struct stat st {};
    const std::string bus = std::string(runtime) + "/bus";
    if (::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus", 1);
}

// GTK's file chooser (through Qt's GTK theme) keeps its size and view in GSettings, which
// writes them into the home folder (dconf): this program keeps no settings, so they stay in
// the process's memory.
void KeepGtkSettingsInMemory() { ::setenv("GSETTINGS_BACKEND", "memory", 0); }

// Qt ends the program with abort() where no platform plugin can start (no display): the
// messages of the start are held back, and a fatal one ends it with one line instead. Once Qt
// has started, the messages held back go out as Qt would have written them.
std::vector<std::string> held_messages;
QtMessageHandler qt_handler = nullptr;

void HoldStartMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    held_messages.push_back(qFormatLogMessage(type, context, text).toLocal8Bit().toStdString());
    return;
  }
  // The first thing that went wrong says the most (the display that could not be reached).
  QString reason = held_messages.empty() ? text : QString::fromLocal8Bit(held_messages.front());
  reason = reason.section(u'\n', 0, 0).trimmed();
  if (reason.startsWith(QLatin1String("qt.qpa."))) reason = reason.section(u':', 1).trimmed();
  const char* display = std::getenv("DISPLAY");
  if (reason.endsWith(QLatin1String("display")) && (display == nullptr || *display == '\0')) {
    reason += QLatin1String(" (DISPLAY is not set)");
  }
  std::fprintf(stderr, "tarvelin: no display: %s; tarvelin-strip converts files without a window\n",
               reason.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(2);
}

void StartHoldingMessages() { qt_handler = qInstallMessageHandler(HoldStartMessages); }

void StopHoldingMessages() {
  qInstallMessageHandler(qt_handler);
  for (const std::string& line : held_messages) std::fprintf(stderr, "%s\n", line.c_str());
  held_messages.clear();
}

// What Qt left of its options: an option that this build of Qt does not take (-geometry
// without X11) is unknown after all.
bool QtTookItsOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i][0] == '-') {
      std::fprintf(stderr, "tarvelin: unknown option '%s'\n%sTry 'tarvelin --help'.\n", argv[i],
                   kUsage);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened: none may take the number of standard error.
  if (!tarvelin::OpenNullOnClosedStandardDescriptors()) return 2;
  // Files are read and written in the code page of the user's locale.
  std::setlocale(LC_ALL, "");
  // A file-size limit or a reader that leaves is a failed save, not the end of the program;
  // an ending signal takes the unfinished save's temporary file with it.
  tarvelin::InstallSaveSignals(true);
  switch (AskedFor(argc, argv)) {
    case Ask::kHelp:
      return PrintInfo(std::string(kUsage) + std::string(kHelpText));
    case Ask::kVersion:
      return PrintInfo("tarvelin " TARVELIN_VERSION "\n");
    case Ask::kRun:
      break;
  }
  CommandLine line;
  if (!Parse(argc, argv, line)) return 2;
  int qt_argc = static_cast<int>(line.qt.size()) - 1;
  KeepToTheSessionsBus();
  KeepGtkSettingsInMemory();
  StartHoldingMessages();
  QApplication app(qt_argc, line.qt.data());
  StopHoldingMessages();
  if (!QtTookItsOptions(qt_argc, line.qt.data())) return 2;
  // The rule runs on the file's bytes: only a code page that keeps `;`, CR and LF out of its
  // characters gives the right text.
  try {
    tarvelin::CheckLocaleCodePage();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvelin: %s\n", e.what());
    QMessageBox::critical(nullptr, QStringLiteral("Tarvelin"), QString::fromLocal8Bit(e.what()));
    return 2;
  }
  const std::optional<std::string>& file = line.file;
  tarvelin::KeepQtSettingsInMemory();
  tarvelin::InstallQtTranslations();
  // The program's own texts in English for a language other than Chinese; as written (in
  // Chinese) for Chinese and for the C locale.
  if (const char* messages = std::setlocale(LC_MESSAGES, nullptr);
      messages != nullptr && !tarvelin::ShowsWrittenTexts(messages)) {
    QHash<QString, QString> english;
    for (const tarvelin::EnglishText& t : tarvelin::kEnglishTexts) {
      english.insert(QString::fromStdU16String(std::u16string(t.written)),
                     QString::fromStdU16String(std::u16string(t.english)));
    }
    tarvelin::InstallOwnTranslation(english);
  }
  QApplication::setApplicationName(QStringLiteral("Tarvelin"));
  QApplication::setWindowIcon(tarvelin::QtForm1::WindowIcon(QStringLiteral(":/tarvelin/icons")));

  tarvelin::QtForm1 window;
  tarvelin::QtDesktop desktop(&window);
  tarvelin::PosixFileSystem files;
  tarvelin::Prefaulter hints;
  tarvelin::Platform platform{desktop, files, &hints, tarvelin::ProcessorsAvailable()};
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
