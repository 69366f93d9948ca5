#pragma once

// The dialog controls and message boxes of the window, on Qt Widgets.
//
//   QtDesktop ──> Cdl()  : QtFileDialog ──> a modal QFileDialog per showing
//             ├─> Cdl2() : QtFileDialog
//             └─> MsgBox ──> a modal QMessageBox
//
// The QtFileDialog objects live as long as the window and keep the settings and the last
// chosen path between showings; the Qt dialogs themselves are made for one showing each, so
// no state of Qt's leaks from one showing into the next but what is set here.

#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QTranslator;
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tarvelin {

// Qt's file dialog keeps history, the last folder and its view state in a settings file of
// its own (QtProject.conf under the user's configuration folder). This program reads no
// settings and writes nothing but the user's file, so every QSettings of the process that
// uses the default format (QFileDialog's does) is pointed at a format that has no file on
// disk: nothing is read, and what Qt sets stays in that QSettings object's memory until it
// is destroyed. Call once, right after the QApplication is made and before any dialog.
void KeepQtSettingsInMemory();

// Loads Qt's own translations (qtbase) for the user's locale from Qt's translations folder,
// so that the buttons and labels of Qt's dialogs and boxes speak the user's language. The
// program's own texts are not translated. Returns false when there is none for the locale
// (English stays). Call once, after the QApplication is made.
bool InstallQtTranslations();

// Shows the program's own texts in another language through Qt's translation machinery:
// `texts` maps each text as the program writes it to what shows in its place. Every text of
// the program that the Qt half shows (the window's, the dialogs' titles, the boxes') goes
// through Tr(). Call after the QApplication is made; the translator is the application's.
QTranslator* InstallOwnTranslation(const QHash<QString, QString>& texts);

// `text` as the installed translation shows it; as written where there is none.
QString Tr(std::u16string_view text);

// "desc|pattern|desc|pattern…" as Qt name filters "desc (pattern …)". Patterns in one entry
// are separated by ';'. "*.*" becomes "*", so that names without a dot show too. A
// description without a pattern after it is dropped. Each letter of a pattern matches in
// either case ("*.ASM" becomes "*.[aA][sS][mM]"), as the patterns do on Windows: GTK's
// dialogs, which Qt's GTK platform theme shows, match a pattern's letters as written.
QStringList QtNameFilters(std::u16string_view filter);

// One file dialog control.
class QtFileDialog final : public FileDialog {
 public:
  explicit QtFileDialog(QWidget* parent) : parent_(parent) {}

  void SetCancelError(bool on) override { cancel_error_ = on; }
  void SetDialogTitle(std::u16string_view title) override;
  void SetFilter(std::u16string_view filter) override;
  void ShowOpen() override { Show(false); }
  void ShowSave() override { Show(true); }
  std::u16string FileName() override { return path_.toStdU16String(); }
  void SetFileName(std::u16string_view path) override;

  // The dialog whose file this one starts beside while it has no path of its own: the save
  // dialog starts in the source's folder.
  void StartBeside(const QtFileDialog* other) { beside_ = other; }
  // The folder that the next showing starts in, whatever path this dialog holds; once.
  void StartNextIn(const QString& folder) { start_folder_ = folder; }
  // Called with the path that stands in for a choice (SetFileName).
  void OnStandIn(std::function<void(const QString&)> call) { on_stand_in_ = std::move(call); }

 private:
  void Show(bool save);

  QPointer<QWidget> parent_;
  const QtFileDialog* beside_ = nullptr;
  QString start_folder_;
  std::function<void(const QString&)> on_stand_in_;
  bool cancel_error_ = false;
  QString title_;  // empty: Qt's own caption for an open or a save dialog
  QStringList name_filters_;
  QString path_;  // the path chosen last, in full
};

// The application name that a message box without a title of its own shows.
inline constexpr std::u16string_view kAppName = u"Tarvelin";

class QtDesktop final : public Desktop {
 public:
  // `parent` is the window; the dialogs and boxes are modal over it. It may be null.
  // The save dialog starts beside the source: in the folder of a file handed in (which no
  // dialog showed), and otherwise, before it has a path of its own, in the open dialog's.
  explicit QtDesktop(QWidget* parent);

  FileDialog& Cdl() override { return cdl_; }
  FileDialog& Cdl2() override { return cdl2_; }
  int MsgBox(std::u16string_view prompt, int buttons,
             std::optional<std::u16string_view> title = std::nullopt) override;
  void SetBusy(bool busy) override;

 private:
  QPointer<QWidget> parent_;
  QtFileDialog cdl_;
  QtFileDialog cdl2_;
};

}  // namespace tarvelin
