# The dialog controls and message boxes on Qt's offscreen platform. The suite's main() points
# XDG_CONFIG_HOME and XDG_RUNTIME_DIR at fresh folders of its own before Qt starts, so no
# run reads or touches the user's, and a settings file that Qt writes shows up there.
add_executable(qt_desktop_test ${CMAKE_CURRENT_LIST_DIR}/qt_desktop_test.cpp)
target_link_libraries(qt_desktop_test PRIVATE tarvelin_qt tarvelin_window tarvelin_qt_testing Qt6::Test)
gtest_discover_tests(qt_desktop_test
  DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
