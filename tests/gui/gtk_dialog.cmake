# The dialog controls through Qt's GTK platform theme: GTK's own file chooser, in an X
# server of the test's own. Built where GTK's headers are.
find_package(PkgConfig)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(TARVELIN_GTK3 IMPORTED_TARGET gtk+-3.0)
endif()
if(TARVELIN_GTK3_FOUND)
  add_executable(gtk_dialog_test ${CMAKE_CURRENT_LIST_DIR}/gtk_dialog_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/gtk_chooser.cpp ${CMAKE_CURRENT_LIST_DIR}/gtk_chooser.h)
  target_link_libraries(gtk_dialog_test PRIVATE tarvelin_qt tarvelin_qt_testing PkgConfig::TARVELIN_GTK3)
  add_test(NAME gtk_dialog_test
           COMMAND ${PROJECT_SOURCE_DIR}/tests/win32/with-xvfb.sh $<TARGET_FILE:gtk_dialog_test>)
  set_tests_properties(gtk_dialog_test PROPERTIES TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_QPA_PLATFORMTHEME=gtk3;GDK_BACKEND=x11;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/gtk.lsan.supp")
else()
  message(STATUS "GTK 3's headers not found: the suite of the GTK dialogs is left out")
endif()
