#include "qt_suite.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QGuiApplication>
#include <csignal>
#include <memory>
#include <optional>

#include "test_support.h"

namespace tarvelin::testing {

int RunQtSuite(int argc, char** argv, const QtSuite& suite) {
  ::testing::InitGoogleTest(&argc, argv);
  const bool listing = GTEST_FLAG_GET(list_tests);
  TempDir config, cache, data, runtime, bus_dir;
  ::chmod(runtime.path().c_str(), 0700);  // Qt insists on a private runtime folder
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path()));
  qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache.path()));
  // GTK's file chooser (through Qt's GTK theme) makes the folder of the desktop's recent files.
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path()));
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path()));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Listing the tests (at build time) talks to no bus: it gets none to talk to.
  std::optional<SessionBus> bus;
  if (!listing) bus.emplace(bus_dir.path());
  qputenv(
      "DBUS_SESSION_BUS_ADDRESS",
      QByteArray::fromStdString(bus ? bus->address() : "unix:path=" + bus_dir.path() + "/none"));
  if (suite.before_app) suite.before_app();
  std::unique_ptr<QGuiApplication> app;
  if (suite.widgets) {
    app = std::make_unique<QApplication>(argc, argv);
  } else {
    app = std::make_unique<QGuiApplication>(argc, argv);
  }
  if (!listing && suite.after_app && !suite.after_app()) return 1;
  const int failed = RUN_ALL_TESTS();
  // GLib's connections to the session bus (GTK's, the accessibility bridge's) end the process
  // with SIGTERM when the bus goes; the suite's own bus goes first, at the way out.
  std::signal(SIGTERM, SIG_IGN);
  return failed;
}

}  // namespace tarvelin::testing
