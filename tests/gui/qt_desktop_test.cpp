// The Qt dialog controls and message boxes, driven as a person would: each case arms a
// watcher for the modal widget it expects, then shows it; the watcher types, clicks or
// presses keys once the widget is up.

#include "qt/qt_desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qt_suite.h"
#include "test_support.h"
#include "window/english.h"

// Readable failures.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tarvelin {
namespace {

namespace tt = tarvelin::testing;

constexpr std::u16string_view kFilter = u"Text File|*.TXT|ASM File|*.ASM|H File|*.H|All File|*.*";
const QStringList kQtFilters = {"Text File (*.[tT][xX][tT])", "ASM File (*.[aA][sS][mM])",
                                "H File (*.[hH])", "All File (*)"};
// What the dialog's list of file types shows: the descriptions as they are written.
const QStringList kShownFilters = {"Text File", "ASM File", "H File", "All File"};

QString Q(const std::string& utf8) { return QString::fromStdString(utf8); }
// The length is passed along because a view need not end in a null character.
QString Q(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Plays the user at the next modal widget of type W that comes up: polls the event loop
// until one is visible, then runs `act` on it once.
template <class W>
class AtModal {
 public:
  // Construct it before the call that shows the widget: that call blocks in a nested event loop,
  // and the timer started here fires inside that loop. The object must outlive the showing, since
  // the timer's lambda holds `this`.
  explicit AtModal(std::function<void(W*)> act) : act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The cast gives null for a modal widget of another type, so two watchers for different
      // types can be armed at once and each waits for its own.
      auto* widget = qobject_cast<W*>(QApplication::activeModalWidget());
      if (widget == nullptr || !widget->isVisible()) return;
      // Stopped before `act_` runs, because an action may spin the event loop itself (waiting for
      // activation or for a listing), and another tick would then start the action a second time.
      timer_.stop();
      seen_ = true;
      act_(widget);
    });
    timer_.start(5);
  }
  bool seen() const { return seen_; }

 private:
  std::function<void(W*)> act_;
  QTimer timer_;
  bool seen_ = false;
};

// Finds the box by the object name it has in Qt's own widget dialog. On null the failure is
// already recorded, and callers still have to end the dialog themselves.
QLineEdit* NameBox(QFileDialog* dialog) {
  auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  EXPECT_NE(edit, nullptr) << "no file name box";
  return edit;
}

// Brings the modal window to the front, as clicking on it would: keys go to the active one.
void Activate(QWidget* window) {
  // Activation is only a request to the window system, so the wait below is what makes it certain
  // before keys are sent.
  if (!window->isActiveWindow()) window->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << "the window never became active";
}

// A key pressed as a person would: to the active window, whose focus widget gets it.
void PressKey(QWidget* window, Qt::Key key) {
  Activate(window);
  QTest::keyClick(window->windowHandle(), key);
}

// Types `name` into the file name box and presses Enter.
void TypeAndEnter(QFileDialog* dialog, const QString& name) {
  QLineEdit* edit = NameBox(dialog);
  // Rejecting lets the blocked Show call return at once; otherwise the dialog would stay up until
  // the watchdog closed it.
  if (edit == nullptr) return dialog->reject();
  Activate(dialog);
  // The box may already hold the name chosen last, and the typed text would be added to it.
  // Callers type a full path, so the folder the dialog stands in does not matter.
  edit->clear();
  QTest::keyClicks(edit, name);
  PressKey(dialog, Qt::Key_Return);
}

void ShowKind(FileDialog& dialog, bool save) { save ? dialog.ShowSave() : dialog.ShowOpen(); }

// As the steps set a dialog up before every showing.
void Prepare(FileDialog& dialog, bool save, bool cancel_error = true) {
  // With `cancel_error` true a cancelled showing throws PlatformError with kErrCancel; with false
  // it returns quietly. The default makes an unexpected cancel show up as an exception.
  dialog.SetCancelError(cancel_error);
  dialog.SetDialogTitle(save ? u"文件保存对话框" : u"打开对话框");
  dialog.SetFilter(kFilter);
}

// Shows the dialog and picks `path` in it by typing.
void Choose(FileDialog& dialog, bool save, const std::string& path) {
  // Capturing `path` by reference is fine, since the action runs while ShowKind below is still
  // blocked.
  AtModal<QFileDialog> user([&](QFileDialog* d) { TypeAndEnter(d, Q(path)); });
  ShowKind(dialog, save);
  EXPECT_TRUE(user.seen());
}

// Every case runs with a window to be modal over. A watchdog closes whatever modal widget
// is still up once a case has run far too long, so that a fault fails it instead of hanging.
class QtDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Started once a case and never restarted, so the 30 seconds cover the whole case, not one
    // showing. The timer ticks inside modal loops too, and after the limit each tick closes the
    // modal widget then active, so stacked ones go one after another.
    clock_.start();
    QObject::connect(&watchdog_, &QTimer::timeout, [this] {
      if (!clock_.hasExpired(30'000)) return;
      if (QWidget* w = QApplication::activeModalWidget()) {
        ADD_FAILURE() << "a modal " << w->metaObject()->className() << " was left up";
        if (auto* d = qobject_cast<QDialog*>(w)) {
          d->reject();
        } else {
          w->close();
        }
      }
    });
    watchdog_.start(100);
  }

  QWidget window_;
  QTimer watchdog_;
  QElapsedTimer clock_;
};

// The parameter is true for the save dialog and false for the open one; every TEST_P below runs
// once for each.
class FileDialogKindTest : public QtDialogTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool save() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(OpenAndSave, FileDialogKindTest, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "Save" : "Open"; });

TEST_P(FileDialogKindTest, ShowsItsSettingsAndTakesATypedNameOfAMissingFile) {
  tt::TempDir dir;
  QtFileDialog dialog(&window_);
  Prepare(dialog, save());
  QString title, selected;
  QStringList filters, shown;
  QWidget* parent = nullptr;
  bool modal_save = false;
  AtModal<QFileDialog> user([&](QFileDialog* d) {
    title = d->windowTitle();
    filters = d->nameFilters();
    if (auto* types = d->findChild<QComboBox*>("fileTypeCombo")) {
      for (int i = 0; i < types->count(); ++i) shown << types->itemText(i);
    }
    selected = d->selectedNameFilter();
    parent = d->parentWidget();
    modal_save = d->acceptMode() == QFileDialog::AcceptSave;
    TypeAndEnter(d, Q(dir / "missing.asm"));
  });
  ASSERT_NO_THROW(ShowKind(dialog, save()));
  ASSERT_TRUE(user.seen());
  EXPECT_EQ(title, Q(save() ? u"文件保存对话框" : u"打开对话框"));
  EXPECT_EQ(filters, kQtFilters);
  EXPECT_EQ(shown, kShownFilters);
  EXPECT_EQ(selected, kShownFilters.front());
  EXPECT_EQ(parent, &window_);
  EXPECT_EQ(modal_save, save());
  EXPECT_EQ(dialog.FileName(), dir.U("missing.asm"));
  EXPECT_FALSE(tt::Exists(dir / "missing.asm"));
}

TEST_P(FileDialogKindTest, AShowingStartsAtThePathChosenLast) {
  tt::TempDir dir;
  QtFileDialog dialog(&window_);
  EXPECT_EQ(dialog.FileName(), u"");
  Prepare(dialog, save());
  Choose(dialog, save(), dir / "a.asm");
  ASSERT_EQ(dialog.FileName(), dir.U("a.asm"));

  // The caller may have declined that path; the next showing starts there all the same,
  // its name in the box even where the first filter does not match it.
  Prepare(dialog, save());
  QString folder, name;
  AtModal<QFileDialog> user([&](QFileDialog* d) {
    folder = d->directory().absolutePath();
    QLineEdit* edit = NameBox(d);
    if (edit == nullptr) return d->reject();
    name = edit->text();
    // Nothing is typed: Enter alone has to accept the preset name and give the same path again.
    // Here a.asm sits in the box although the first filter is *.TXT.
    PressKey(d, Qt::Key_Return);
  });
  ASSERT_NO_THROW(ShowKind(dialog, save()));
  ASSERT_TRUE(user.seen());
  EXPECT_EQ(folder, Q(dir.path()));
  EXPECT_EQ(name, "a.asm");
  EXPECT_EQ(dialog.FileName(), dir.U("a.asm"));
}

// Three ways to cancel, each with reporting on and off, make six rounds for each kind of dialog.
// Each round first picks kept.asm, so the cancelled showing has a path that it could lose.
TEST_P(FileDialogKindTest, ACancelKeepsThePathAndIsReportedWhenAsked) {
  struct Way {
    const char* name;
    std::function<void(QFileDialog*)> cancel;
  };
  const Way ways[] = {
      {"Cancel button",
       [](QFileDialog* d) {
         auto* box = d->findChild<QDialogButtonBox*>("buttonBox");
         QPushButton* cancel = box ? box->button(QDialogButtonBox::Cancel) : nullptr;
         if (cancel == nullptr) {
           ADD_FAILURE() << "no Cancel button";
           return d->reject();
         }
         QTest::mouseClick(cancel, Qt::LeftButton);
       }},
      {"Escape", [](QFileDialog* d) { PressKey(d, Qt::Key_Escape); }},
      {"closing", [](QFileDialog* d) { d->close(); }},
  };
  tt::TempDir dir;
  for (const Way& way : ways) {
    for (const bool report : {true, false}) {
      SCOPED_TRACE(std::string(way.name) + (report ? ", reported" : ", quiet"));
      QtFileDialog dialog(&window_);
      Prepare(dialog, save(), report);
      Choose(dialog, save(), dir / "kept.asm");
      Prepare(dialog, save(), report);
      AtModal<QFileDialog> user(way.cancel);
      // Stays empty when nothing is thrown, so one comparison covers both settings: kErrCancel
      // when reported, no value when quiet.
      std::optional<int> error;
      try {
        ShowKind(dialog, save());
      } catch (const PlatformError& e) {
        error = e.number();
      }
      EXPECT_TRUE(user.seen());
      EXPECT_EQ(error, report ? std::optional<int>(kErrCancel) : std::nullopt);
      EXPECT_EQ(dialog.FileName(), dir.U("kept.asm"));
    }
  }
}

TEST_F(QtDialogTest, SaveDialogDoesNotAskBeforeAnExistingFile) {
  tt::TempDir dir;
  tt::WriteBytes(dir / "old.asm", "keep");
  QtFileDialog dialog(&window_);
  Prepare(dialog, true);
  // Armed together with the file dialog's watcher inside Choose. Should an overwrite question come
  // up, this one answers Yes so that the showing ends, and the case fails on `seen()` instead of
  // hanging.
  AtModal<QMessageBox> question([](QMessageBox* box) {
    if (QAbstractButton* yes = box->button(QMessageBox::Yes)) return yes->click();
    box->reject();
  });
  Choose(dialog, true, dir / "old.asm");
  EXPECT_FALSE(question.seen());
  EXPECT_EQ(dialog.FileName(), dir.U("old.asm"));
  EXPECT_EQ(tt::ReadBytes(dir / "old.asm"), "keep");
}

// The names the dialog lists in its current folder.
QStringList Listed(QFileDialog* dialog) {
  auto* view = dialog->findChild<QListView*>("listView");
  if (view == nullptr || view->model() == nullptr) return {};
  QStringList names;
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < view->model()->rowCount(root); ++row) {
    names << view->model()->index(row, 0, root).data().toString();
  }
  names.sort();
  return names;
}

TEST_F(QtDialogTest, PatternsIgnoreCaseAndAllFilesIncludesNamesWithoutADot) {
  tt::TempDir dir;
  for (const char* name : {"a.asm", "A.ASM", "b.Asm", "b.TXT", "c.txt", "d.H", "Makefile"}) {
    tt::WriteBytes(dir / name, "x");
  }
  const std::vector<QStringList> expected = {
      {"b.TXT", "c.txt"},
      {"A.ASM", "a.asm", "b.Asm"},
      {"d.H"},
      {"A.ASM", "Makefile", "a.asm", "b.Asm", "b.TXT", "c.txt", "d.H"}};
  QtFileDialog dialog(&window_);
  Prepare(dialog, false, false);
  Choose(dialog, false, dir / "a.asm");  // so that the next showing opens in that folder

  Prepare(dialog, false, false);
  std::vector<QStringList> listed(kQtFilters.size());
  AtModal<QFileDialog> user([&](QFileDialog* d) {
    for (qsizetype i = 0; i < kQtFilters.size(); ++i) {
      d->selectNameFilter(kQtFilters[i]);
      // The folder is read in the background: wait until the list settles on the answer.
      (void)QTest::qWaitFor([&] { return (listed[i] = Listed(d)) == expected[i]; }, 10'000);
    }
    d->reject();
  });
  EXPECT_NO_THROW(dialog.ShowOpen());
  EXPECT_TRUE(user.seen());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(listed[i], expected[i]) << kQtFilters[static_cast<qsizetype>(i)].toStdString();
  }
}

TEST(QtNameFiltersTest, TurnsDescriptionPatternPairsIntoQtFilters) {
  EXPECT_EQ(QtNameFilters(kFilter), kQtFilters);
  EXPECT_EQ(QtNameFilters(u"Pictures|*.bmp;*.ICO|Dangling"),
            QStringList{"Pictures (*.[bB][mM][pP] *.[iI][cC][oO])"});
  EXPECT_EQ(QtNameFilters(u"Mine|*.[ch]|Digits|x1_?.7z"),
            (QStringList{"Mine (*.[ch])", "Digits ([xX]1_?.7[zZ])"}));
  EXPECT_EQ(QtNameFilters(u""), QStringList{});
}

// A `title` of nullopt stands for a call without a title, where the box is expected to show
// "Tarvelin".
struct BoxCase {
  const char* name;
  int buttons;
  std::optional<std::u16string_view> title;
  std::function<void(QMessageBox*)> act;
  int expected;
};

std::function<void(QMessageBox*)> Click(QMessageBox::StandardButton which) {
  // `which` is captured by value because the action runs long after Click has returned.
  return [which](QMessageBox* box) {
    QAbstractButton* button = box->button(which);
    if (button == nullptr) {
      ADD_FAILURE() << "no such button";
      return box->reject();
    }
    QTest::mouseClick(button, Qt::LeftButton);
  };
}

TEST_F(QtDialogTest, MessageBoxesShowTheirTextsAndAnswerByTheButtonPressed) {
  const auto enter = [](QMessageBox* b) { PressKey(b, Qt::Key_Return); };
  const auto escape = [](QMessageBox* b) { PressKey(b, Qt::Key_Escape); };
  const auto close = [](QMessageBox* b) { b->close(); };
  // Enter gives the first button. Escape and closing give kVbNo where there is a No, and kVbOk
  // where OK is the only button.
  const BoxCase cases[] = {
      {"OK: Enter", kVbOkOnly, std::nullopt, enter, kVbOk},
      {"OK: click", kVbOkOnly, std::nullopt, Click(QMessageBox::Ok), kVbOk},
      {"OK: Escape", kVbOkOnly, std::nullopt, escape, kVbOk},
      {"OK: close", kVbOkOnly, u"提示", close, kVbOk},
      {"Yes/No: Enter", kVbYesNo, u"警告", enter, kVbYes},
      {"Yes/No: click Yes", kVbYesNo, u"警告", Click(QMessageBox::Yes), kVbYes},
      {"Yes/No: click No", kVbYesNo, u"警告", Click(QMessageBox::No), kVbNo},
      {"Yes/No: Escape", kVbYesNo, u"警告", escape, kVbNo},
      {"Yes/No: close", kVbYesNo, std::nullopt, close, kVbNo},
  };
  QtDesktop desktop(&window_);
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool yes_no = c.buttons == kVbYesNo;
    const std::u16string_view prompt = yes_no ? u"文件已经存在，是否替换？" : u"文件不存在!";
    QString title, text;
    QMessageBox::StandardButtons buttons;
    // Starts as a value other than the expected NoIcon, so the check passes only if the watcher
    // really read the box.
    QMessageBox::Icon icon = QMessageBox::Information;
    bool first_is_default = false;
    QWidget* parent = nullptr;
    AtModal<QMessageBox> user([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      buttons = box->standardButtons();
      icon = box->icon();
      first_is_default =
          box->defaultButton() == box->button(yes_no ? QMessageBox::Yes : QMessageBox::Ok);
      parent = box->parentWidget();
      c.act(box);
    });
    int answer = 0;
    ASSERT_NO_THROW(answer = desktop.MsgBox(prompt, c.buttons, c.title));
    ASSERT_TRUE(user.seen());
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(title, Q(c.title.value_or(u"Tarvelin")));
    EXPECT_EQ(text, Q(prompt));
    EXPECT_EQ(buttons.toInt(), (yes_no ? QMessageBox::Yes | QMessageBox::No
                                       : QMessageBox::StandardButtons(QMessageBox::Ok))
                                   .toInt());
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_TRUE(first_is_default);
    EXPECT_EQ(parent, &window_);
  }
}

TEST_F(QtDialogTest, UnderEnglishTheStepsTextsShowInEnglish) {
  QHash<QString, QString> texts;
  for (const EnglishText& t : kEnglishTexts) texts.insert(Q(t.written), Q(t.english));
  QTranslator* english = InstallOwnTranslation(texts);
  QtDesktop desktop(&window_);
  QString title, text;
  AtModal<QMessageBox> user([&](QMessageBox* box) {
    title = box->windowTitle();
    text = box->text();
    box->reject();
  });
  desktop.MsgBox(u"文件已经存在，是否替换？", kVbYesNo, u"警告");
  EXPECT_EQ(title, "Warning");
  EXPECT_EQ(text, "The file already exists. Replace it?");
  QString dialog_title;
  AtModal<QFileDialog> chooser([&](QFileDialog* d) {
    dialog_title = d->windowTitle();
    d->reject();
  });
  Prepare(desktop.Cdl2(), true, false);
  desktop.Cdl2().ShowSave();
  EXPECT_EQ(dialog_title, "Save As");
  QCoreApplication::removeTranslator(english);
  delete english;
}

TEST_F(QtDialogTest, EachControlKeepsAPathOfItsOwn) {
  tt::TempDir dir;
  QtDesktop desktop(&window_);
  ASSERT_NE(&desktop.Cdl(), &desktop.Cdl2());
  Prepare(desktop.Cdl(), false);
  Choose(desktop.Cdl(), false, dir / "in.asm");
  EXPECT_EQ(desktop.Cdl2().FileName(), u"");

  Prepare(desktop.Cdl2(), true);
  // A starting text that is not empty, so the later check for "" proves that the box was found and
  // read.
  QString name = "unread";
  AtModal<QFileDialog> user([&](QFileDialog* d) {
    if (QLineEdit* edit = NameBox(d)) name = edit->text();
    TypeAndEnter(d, Q(dir / "out.asm"));
  });
  desktop.Cdl2().ShowSave();
  EXPECT_EQ(name, "");
  EXPECT_EQ(desktop.Cdl().FileName(), dir.U("in.asm"));
  EXPECT_EQ(desktop.Cdl2().FileName(), dir.U("out.asm"));
}

// The folder and the name that the next showing of `dialog` starts at; chooses `pick` there.
std::pair<QString, QString> StartOf(FileDialog& dialog, const std::string& pick) {
  Prepare(dialog, true);
  QString folder, name = "unread";
  AtModal<QFileDialog> user([&](QFileDialog* d) {
    folder = d->directory().absolutePath();
    if (QLineEdit* edit = NameBox(d)) name = edit->text();
    TypeAndEnter(d, Q(pick));
  });
  dialog.ShowSave();
  EXPECT_TRUE(user.seen());
  return {folder, name};
}

TEST_F(QtDialogTest, TheSaveDialogStartsBesideTheSource) {
  tt::TempDir src, other, out;
  QtDesktop desktop(&window_);
  // A file handed in, which no dialog showed: the save dialog starts in its folder.
  desktop.Cdl().SetFileName(src.U("in.asm"));
  EXPECT_EQ(StartOf(desktop.Cdl2(), out / "a.asm"), std::make_pair(Q(src.path()), QString()));
  // Then the save dialog starts at its own last path...
  EXPECT_EQ(StartOf(desktop.Cdl2(), out / "b.asm"),
            std::make_pair(Q(out.path()), QString("a.asm")));
  // ...until the next file handed in, from another folder.
  desktop.Cdl().SetFileName(other.U("in.asm"));
  EXPECT_EQ(StartOf(desktop.Cdl2(), out / "c.asm"), std::make_pair(Q(other.path()), QString()));

  // Picked in the open dialog, before the save dialog has a path of its own.
  QtDesktop fresh(&window_);
  Prepare(fresh.Cdl(), false);
  Choose(fresh.Cdl(), false, src / "in.asm");
  EXPECT_EQ(StartOf(fresh.Cdl2(), out / "d.asm"), std::make_pair(Q(src.path()), QString()));
}

// Every file under `root`, relative to it.
TEST_F(QtDialogTest, BusyCursorShowsUntilTheLastSetBusyIsTakenBack) {
  QtDesktop desktop(&window_);
  // The override cursor is a stack shared by the whole application, null when empty, so a cursor
  // left by an earlier case would spoil this one.
  ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  desktop.SetBusy(true);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  desktop.SetBusy(true);  // nested, as a save within a step could
  desktop.SetBusy(false);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  desktop.SetBusy(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Directories are listed as well as files, so a folder newly made under `root` shows up too.
// Sorted because the iteration order is unspecified.
std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    files.push_back(std::filesystem::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(QtDialogTest, DialogsReadAndWriteNoSettingsFile) {
  const std::string config = qEnvironmentVariable("XDG_CONFIG_HOME").toStdString();
  // Checked before the write below, since an empty value would put the file in the root directory.
  ASSERT_FALSE(config.empty());
  // A settings file of Qt's as another program could have left it: were it read, the first
  // showing would list `planted` in its history.
  tt::TempDir planted, dir;
  const std::string url = QUrl::fromLocalFile(Q(planted.path())).toString().toStdString();
  const std::string settings =
      "[FileDialog]\nhistory=" + url + "\nlastVisited=" + url + "\nsidebarWidth=90\n";
  // Written before any dialog of this case exists, so that the first showing has the chance to
  // read it.
  tt::WriteBytes(config + "/QtProject.conf", settings);

  QStringList history;
  {
    // The block ends the desktop's life before the checks, so anything written while its dialogs
    // are destroyed is caught too.
    QtDesktop desktop(nullptr);  // dialogs of their own, over no window
    {
      AtModal<QFileDialog> user([&](QFileDialog* d) {
        history = d->history();
        TypeAndEnter(d, Q(dir / "in.asm"));
      });
      desktop.Cdl().ShowOpen();
    }
    Choose(desktop.Cdl2(), true, dir / "out.asm");
    Choose(desktop.Cdl(), false, dir / "again.asm");
  }
  EXPECT_FALSE(history.contains(Q(planted.path()))) << history.join(' ').toStdString();
  // Exactly the planted file may be there, and the next check wants its bytes unchanged: neither a
  // new file nor a rewrite passes.
  EXPECT_EQ(FilesUnder(config), std::vector<std::string>{"QtProject.conf"});
  EXPECT_EQ(tt::ReadBytes(config + "/QtProject.conf"), settings);
}

}  // namespace
}  // namespace tarvelin

int main(int argc, char** argv) {
  tarvelin::testing::QtSuite suite;
  // The hook returns true to report that the set-up succeeded; DialogsReadAndWriteNoSettingsFile
  // is the case that looks at the settings on disk.
  suite.after_app = [] {
    tarvelin::KeepQtSettingsInMemory();
    return true;
  };
  return tarvelin::testing::RunQtSuite(argc, argv, suite);
}
