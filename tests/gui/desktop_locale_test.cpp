// The dialogs and boxes as a user with a Chinese locale and a screen at Qt's scale factor 2
// sees them: Qt's own buttons and labels in Chinese, our titles and prompts as they are,
// and every dialog within the screen's available area. main() sets the locale and the scale
// factor up before Qt starts; the first case checks that both took hold.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <ostream>

#include "qt/qt_desktop.h"
#include "qt_suite.h"
#include "test_support.h"

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace tarvelin {
namespace {

// What the user saw of the next modal widget: its title, the texts of its buttons and
// labels, and where it stood. It is closed at once, as a cancel (or an Escape) would.
struct Seen {
  bool shown = false;
  QString title;
  QStringList buttons;
  QStringList labels;
  QRect frame;
  QRect area;  // the available area of its screen
};

Seen LookAtNextModal(const std::function<void()>& show) {
  Seen seen;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (w == nullptr || !w->isVisible()) return;
    timer.stop();
    seen.shown = true;
    seen.title = w->windowTitle();
    for (const QPushButton* b : w->findChildren<QPushButton*>()) {
      if (b->isVisible()) seen.buttons << b->text();
    }
    for (const QLabel* l : w->findChildren<QLabel*>()) {
      if (l->isVisible() && !l->text().isEmpty()) seen.labels << l->text();
    }
    seen.frame = w->frameGeometry();
    seen.area = w->screen()->availableGeometry();
    if (auto* d = qobject_cast<QDialog*>(w)) {
      d->reject();
    } else {
      w->close();
    }
  });
  timer.start(5);
  show();
  return seen;
}

class DesktopLocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(304, 192);
    window_.show();
  }
  QWidget window_;
  QtDesktop desktop_{&window_};
};

TEST_F(DesktopLocaleTest, TheSetUpIsTheOneMeant) {
  EXPECT_EQ(QLocale().name(), u"zh_CN");
  EXPECT_EQ(window_.screen()->devicePixelRatio(), 2.0);
  // Qt's own size of a file dialog does not fit this screen: the fitting is what is tested.
  const QSize area = window_.screen()->availableGeometry().size();
  EXPECT_FALSE(QFileDialog().size().boundedTo(area) == QFileDialog().size());
}

TEST_F(DesktopLocaleTest, FileDialogsSpeakTheLanguageAndFitTheScreen) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "open");
    FileDialog& dialog = save ? desktop_.Cdl2() : desktop_.Cdl();
    dialog.SetDialogTitle(save ? u"文件保存对话框" : u"打开对话框");
    dialog.SetFilter(u"ASM File|*.ASM|All File|*.*");
    const Seen seen = LookAtNextModal([&] { save ? dialog.ShowSave() : dialog.ShowOpen(); });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, save ? u"文件保存对话框" : u"打开对话框");
    EXPECT_TRUE(seen.buttons.contains(save ? u"保存(&S)" : u"打开(&O)"))
        << seen.buttons.join(',').toStdString();
    EXPECT_TRUE(seen.buttons.contains(u"取消")) << seen.buttons.join(',').toStdString();
    EXPECT_TRUE(seen.labels.contains(u"查找范围：")) << seen.labels.join(',').toStdString();
    EXPECT_TRUE(seen.labels.contains(u"文件名称(&N)：")) << seen.labels.join(',').toStdString();
    EXPECT_TRUE(seen.labels.contains(u"文件类型：")) << seen.labels.join(',').toStdString();
    EXPECT_TRUE(seen.area.contains(seen.frame))
        << "frame " << seen.frame.width() << "x" << seen.frame.height() << " at " << seen.frame.x()
        << "," << seen.frame.y();
  }
}

TEST_F(DesktopLocaleTest, BoxesSpeakTheLanguageAndKeepTheirOwnTexts) {
  struct Case {
    int buttons;
    QStringList texts;
  };
  for (const Case& c :
       {Case{kVbYesNo, {u"是(&Y)"_qs, u"否(&N)"_qs}}, Case{kVbOkOnly, {u"确定"_qs}}}) {
    SCOPED_TRACE(c.buttons);
    int answer = -1;
    const Seen seen = LookAtNextModal(
        [&] { answer = desktop_.MsgBox(u"文件已存在，是否覆盖？", c.buttons, u"警告"); });
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, u"警告");
    EXPECT_EQ(seen.buttons, c.texts);
    EXPECT_TRUE(seen.labels.contains(u"文件已存在，是否覆盖？"))
        << seen.labels.join(',').toStdString();
    EXPECT_TRUE(seen.area.contains(seen.frame));
    // Closed without a choice: No, or OK.
    EXPECT_EQ(answer, c.buttons == kVbYesNo ? kVbNo : kVbOk);
  }
}

}  // namespace
}  // namespace tarvelin

int main(int argc, char** argv) {
  tarvelin::testing::QtSuite suite;
  suite.before_app = [] {
    // The user's setup, whatever the environment of the run.
    qputenv("LC_ALL", "zh_CN.UTF-8");
    qputenv("LANG", "zh_CN.UTF-8");
    qunsetenv("LANGUAGE");
    qputenv("QT_SCALE_FACTOR", "2");
  };
  suite.after_app = [] {
    tarvelin::KeepQtSettingsInMemory();
    if (tarvelin::InstallQtTranslations()) return true;
    std::fprintf(stderr, "no Qt translation for %s\n", qPrintable(QLocale().name()));
    return false;
  };
  return tarvelin::testing::RunQtSuite(argc, argv, suite);
}
