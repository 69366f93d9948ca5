#include "qt/qt_desktop.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTranslator>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

namespace tarvelin {
namespace {

QString ToQ(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Qt throws nothing of its own but std::bad_alloc; whatever comes out of a dialog or a box
// reaches the caller as a PlatformError with a number, as every platform failure does.
template <class Body>
auto Guarded(const char* what, Body&& body) -> decltype(body()) {
  try {
    // Widgets abort the process without a QApplication: report that as a failure instead.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
      throw PlatformError(kErrObjectUnavailable, std::string(what) + ": no QApplication");
    }
    return body();
  } catch (const PlatformError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw PlatformError(kErrOutOfMemory, std::string(what) + ": out of memory");
  } catch (const std::exception& e) {
    throw PlatformError(kErrObjectUnavailable, std::string(what) + ": " + e.what());
  } catch (...) {
    throw PlatformError(kErrObjectUnavailable, std::string(what) + ": unknown failure");
  }
}

// Keeps a dialog within the available area of its screen. QFileDialog opens at a fixed
// size in device-independent pixels (600 x 410), which at a large scale factor is more than
// a small screen holds, and then its buttons are out of reach.
void FitOnScreen(QWidget& dialog) {
  const QWidget* parent = dialog.parentWidget();
  const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The window manager's frame, as it is around the window that the dialog belongs to.
  QSize frame(0, 0);
  if (parent != nullptr)
    frame = parent->window()->frameGeometry().size() - parent->window()->size();
  const QSize room = screen->availableGeometry().size() - frame;
  dialog.resize(dialog.size().boundedTo(room).expandedTo(dialog.minimumSizeHint()));
}

// Each ASCII letter as a class of its two cases. A pattern that has classes of its own is
// left as written: its brackets are the author's.
QString AnyCase(const QString& pattern) {
  if (pattern.contains(u'[')) return pattern;
  QString out;
  for (const QChar c : pattern) {
    if (c.unicode() < 0x80 && c.isLetter()) {
      out += u'[';
      out += c.toLower();
      out += c.toUpper();
      out += u']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

QtDesktop::QtDesktop(QWidget* parent) : parent_(parent), cdl_(parent), cdl2_(parent) {
  cdl2_.StartBeside(&cdl_);
  cdl_.OnStandIn(
      [this](const QString& path) { cdl2_.StartNextIn(QFileInfo(path).absolutePath()); });
}

namespace {

constexpr char kTextsContext[] = "tarvelin";

// The program's texts, looked up as they are written.
class OwnTexts final : public QTranslator {
 public:
  OwnTexts(QHash<QString, QString> texts, QObject* parent)
      : QTranslator(parent), texts_(std::move(texts)) {}
  QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                    int /*n*/) const override {
    if (context == nullptr || source == nullptr || std::strcmp(context, kTextsContext) != 0) {
      return {};
    }
    return texts_.value(QString::fromUtf8(source));
  }
  bool isEmpty() const override { return texts_.isEmpty(); }

 private:
  QHash<QString, QString> texts_;
};

}  // namespace

QTranslator* InstallOwnTranslation(const QHash<QString, QString>& texts) {
  auto* translator = new OwnTexts(texts, QCoreApplication::instance());
  QCoreApplication::installTranslator(translator);
  return translator;
}

QString Tr(std::u16string_view text) {
  const QByteArray source = ToQ(text).toUtf8();
  return QCoreApplication::translate(kTextsContext, source.constData());
}

bool InstallQtTranslations() {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

void KeepQtSettingsInMemory() {
  // QFileDialog opens QSettings(UserScope, "QtProject"), which always takes the native
  // format (INI files on Unix). Both file formats are sent to a folder in Qt's resource
  // system for both scopes: no file is found there, so nothing is read, and none can be made,
  // so every sync gives up before it writes (no lock file, no temporary file). The values
  // that Qt sets live in the QSettings object until it goes. A path set here also keeps
  // QSettings from the system folders of XDG_CONFIG_DIRS.
  for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
      QSettings::setPath(format, scope, QStringLiteral(":/tarvelin-no-settings"));
    }
  }
}

QStringList QtNameFilters(std::u16string_view filter) {
  QStringList filters;
  if (filter.empty()) return filters;
  const QStringList items = ToQ(filter).split(u'|');
  for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
    QStringList patterns;
    for (const QString& item : items[i + 1].split(u';')) {
      const QString pattern = item.trimmed();
      if (pattern.isEmpty()) continue;
      // Qt's wildcard "*.*" wants a dot in the name; the list means every file.
      patterns << (pattern == u"*.*" ? QStringLiteral("*") : AnyCase(pattern));
    }
    // QFileDialog simplifies its filters; doing it here lets the first one be selected by
    // its text.
    filters << (items[i] + QStringLiteral(" (") + patterns.join(u' ') + u')').simplified();
  }
  return filters;
}

void QtFileDialog::SetDialogTitle(std::u16string_view title) { title_ = Tr(title); }

void QtFileDialog::SetFileName(std::u16string_view path) {
  path_ = ToQ(path);
  if (on_stand_in_ && !path_.isEmpty()) on_stand_in_(path_);
}

void QtFileDialog::SetFilter(std::u16string_view filter) { name_filters_ = QtNameFilters(filter); }

void QtFileDialog::Show(bool save) {
  Guarded(save ? "save dialog" : "open dialog", [&] {
    QFileDialog dialog(parent_.data());
    if (!title_.isEmpty()) dialog.setWindowTitle(title_);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Any name is accepted, a missing one too: the open step checks it. Replacing a file is
    // asked about by the save step, not by the dialog.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (save) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!name_filters_.isEmpty()) {
      // The list shows the descriptions alone, as the patterns that match in any case would
      // read as noise; GTK's dialogs show the descriptions alone too.
      dialog.setOption(QFileDialog::HideNameFilterDetails);
      dialog.setNameFilters(name_filters_);
      dialog.selectNameFilter(name_filters_.front());
    }
    // After the filters: in a save dialog, selecting a filter rewrites the extension of the
    // name in the file name box.
    if (!start_folder_.isEmpty()) {
      dialog.setDirectory(start_folder_);
    } else if (!path_.isEmpty()) {
      const QFileInfo last(path_);
      dialog.setDirectory(last.absolutePath());
      dialog.selectFile(last.absoluteFilePath());
    } else if (beside_ != nullptr && !beside_->path_.isEmpty()) {
      dialog.setDirectory(QFileInfo(beside_->path_).absolutePath());
    }
    start_folder_.clear();
    FitOnScreen(dialog);
    if (dialog.exec() != QDialog::Accepted) {
      if (cancel_error_) throw PlatformError(kErrCancel, "file dialog cancelled");
      return;
    }
    path_ = dialog.selectedFiles().value(0);
  });
}

int QtDesktop::MsgBox(std::u16string_view prompt, int buttons,
                      std::optional<std::u16string_view> title) {
  return Guarded("message box", [&] {
    QMessageBox box(parent_.data());
    box.setIcon(QMessageBox::NoIcon);
    // Set always: a title left empty would be filled in by Qt or the window system.
    box.setWindowTitle(Tr(title.value_or(kAppName)));
    box.setTextFormat(Qt::PlainText);
    box.setText(Tr(prompt));
    if (buttons == kVbYesNo) {
      QPushButton* yes = box.addButton(QMessageBox::Yes);
      QPushButton* no = box.addButton(QMessageBox::No);
      box.setDefaultButton(yes);
      box.setEscapeButton(no);  // Escape and closing the box answer No
      box.exec();
      return box.clickedButton() == yes ? int{kVbYes} : int{kVbNo};
    }
    // Any other button set shows OK alone.
    QPushButton* ok = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    return int{kVbOk};
  });
}

void QtDesktop::SetBusy(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

}  // namespace tarvelin
