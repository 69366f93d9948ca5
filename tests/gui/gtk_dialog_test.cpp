// The dialog controls as GTK's file chooser shows them, through Qt's GTK platform theme (as
// Debian recommends it beside Qt), in an X server of the test's own: the descriptions shown,
// which names each file type lets through as GTK matches them, and the folder it starts in.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "gtk_chooser.h"
#include "qt/qt_desktop.h"
#include "qt_suite.h"
#include "test_support.h"

namespace tarvelin {
namespace {

namespace tt = tarvelin::testing;

const std::vector<std::string> kNames = {"x.asm", "x.ASM", "x.Asm",    "b.TXT", "c.txt",
                                         "d.H",   "e.h",   "Makefile", "y.s"};

// Shows the dialog, reads the GTK chooser once it is up, and cancels it.
std::optional<tt::GtkChooserView> SeenInGtk(FileDialog& dialog, bool save) {
  std::optional<tt::GtkChooserView> seen;
  QTimer poll;
  int rounds = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!seen) seen = tt::VisibleGtkChooser(kNames);
    // A view is taken only once the chooser has settled on its folder.
    if (seen && seen->folder.empty() && ++rounds < 200) seen.reset();
    if (seen) return tt::CancelGtkChooser();
    // No GTK chooser in time: Qt's own dialog, if that is what came up, is closed.
    if (++rounds > 2000) {
      if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
    }
  });
  poll.start(10);
  dialog.SetCancelError(false);
  dialog.SetDialogTitle(save ? u"文件保存对话框" : u"打开对话框");
  dialog.SetFilter(u"Text File|*.TXT|ASM File|*.ASM|H File|*.H|All File|*.*");
  save ? dialog.ShowSave() : dialog.ShowOpen();
  return seen;
}

class GtkDialogTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/platformthemes/libqgtk3.so");
    if (!QFileInfo::exists(plugin))
      GTEST_SKIP() << "no GTK platform theme: " << plugin.toStdString();
  }
};

INSTANTIATE_TEST_SUITE_P(OpenAndSave, GtkDialogTest, ::testing::Bool(),
                         [](const auto& param_info) { return param_info.param ? "Save" : "Open"; });

TEST_P(GtkDialogTest, ShowsTheDescriptionsAndMatchesInAnyCase) {
  tt::TempDir src;
  QtDesktop desktop(nullptr);
  // A file handed in: the save dialog starts beside it.
  desktop.Cdl().SetFileName(src.U("in.asm"));
  const bool save = GetParam();
  const std::optional<tt::GtkChooserView> seen =
      SeenInGtk(save ? desktop.Cdl2() : desktop.Cdl(), save);
  ASSERT_TRUE(seen) << "no GTK file chooser came up";
  EXPECT_EQ(seen->title, save ? "文件保存对话框" : "打开对话框");
  std::vector<std::string> shown;
  for (const std::string& name : seen->filters)
    shown.push_back(QString::fromStdString(name).trimmed().toStdString());
  EXPECT_EQ(shown, (std::vector<std::string>{"Text File", "ASM File", "H File", "All File"}));
  const std::vector<std::vector<std::string>> expected = {
      {"b.TXT", "c.txt"}, {"x.asm", "x.ASM", "x.Asm"}, {"d.H", "e.h"}, kNames};
  EXPECT_EQ(seen->matching, expected);
  EXPECT_EQ(seen->folder, src.path());
}

}  // namespace
}  // namespace tarvelin

int main(int argc, char** argv) {
  tarvelin::testing::QtSuite suite;
  suite.after_app = [] {
    tarvelin::KeepQtSettingsInMemory();
    return true;
  };
  return tarvelin::testing::RunQtSuite(argc, argv, suite);
}
