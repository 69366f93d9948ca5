#pragma once

#include <functional>

namespace tarvelin::testing {

// What a Qt suite sets up beyond the common ground.
struct QtSuite {
  bool widgets = true;               // a QApplication, or a QGuiApplication
  std::function<void()> before_app;  // the suite's own environment, before Qt starts
  std::function<bool()> after_app;   // false: the suite cannot run (having said why)
};

// The main() of every suite that starts Qt. Qt's configuration, cache, data and runtime folders are
// fresh ones of this run, so that nothing of the user's is read or touched and whatever Qt
// writes shows up there; a session bus of the run's own stands in for the desktop's (see
// SessionBus); the platform is the offscreen one unless the environment names another.
int RunQtSuite(int argc, char** argv, const QtSuite& suite = {});

}  // namespace tarvelin::testing
