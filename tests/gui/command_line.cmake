# tarvelin's command line, the program run as a separate process.
if(TARGET tarvelin)
  add_executable(command_line_test ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp)
  target_link_libraries(command_line_test PRIVATE tarvelin_testing tarvelin_version
                                                  GTest::gtest_main)
  target_compile_definitions(command_line_test PRIVATE TARVELIN="$<TARGET_FILE:tarvelin>")
  add_dependencies(command_line_test tarvelin)
  gtest_discover_tests(command_line_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()
