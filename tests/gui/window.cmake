# The window on the offscreen platform, and the icon files.
set(_offscreen "QT_QPA_PLATFORM=offscreen")

add_executable(window_test ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp)
target_link_libraries(window_test PRIVATE tarvelin_qt tarvelin_window tarvelin_qt_testing
                      Qt6::Test)
# The icon's sizes and files, for the window's icon.
target_include_directories(window_test PRIVATE ${PROJECT_SOURCE_DIR}/resources)
target_compile_definitions(window_test PRIVATE
  TARVELIN_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources")
gtest_discover_tests(window_test DISCOVERY_TIMEOUT 30 PROPERTIES ENVIRONMENT "${_offscreen}")

add_executable(icon_test ${CMAKE_CURRENT_LIST_DIR}/icon_test.cpp)
target_link_libraries(icon_test PRIVATE tarvelin_qt_testing)
target_include_directories(icon_test PRIVATE ${PROJECT_SOURCE_DIR}/resources)
target_compile_definitions(icon_test PRIVATE
  TARVELIN_RESOURCES_DIR="${PROJECT_SOURCE_DIR}/resources")
gtest_discover_tests(icon_test DISCOVERY_TIMEOUT 30 PROPERTIES ENVIRONMENT "${_offscreen}")
