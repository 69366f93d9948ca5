# The dialogs and boxes under a Chinese locale at Qt's scale factor 2, on the offscreen
# platform: Qt's translations in use, and every dialog within the screen.
add_executable(desktop_locale_test ${CMAKE_CURRENT_LIST_DIR}/desktop_locale_test.cpp)
target_link_libraries(desktop_locale_test PRIVATE tarvelin_qt tarvelin_qt_testing)
gtest_discover_tests(desktop_locale_test
  DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
