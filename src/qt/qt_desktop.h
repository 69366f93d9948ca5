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

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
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

// "desc|pattern|desc|pattern…" as Qt name filters "desc (pattern …)". Patterns in one entry
// are separated by ';'. "*.*" becomes "*", so that names without a dot show too. A
// description without a pattern after it is dropped.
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

 private:
  void Show(bool save);

  QPointer<QWidget> parent_;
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
  explicit QtDesktop(QWidget* parent) : parent_(parent), cdl_(parent), cdl2_(parent) {}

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
