# The end-to-end test: the built tarvelin under an Xvfb of the test's own, driven with real
# key presses and clicks. Also the check of what cmake --install puts where.
add_executable(x_probe ${PROJECT_SOURCE_DIR}/tests/e2e/x_probe.cpp)
target_link_libraries(x_probe PRIVATE Qt6::Gui xcb)

add_executable(expected_bytes ${PROJECT_SOURCE_DIR}/tests/e2e/expected_bytes.cpp)
target_link_libraries(expected_bytes PRIVATE tarvelin_testing)

add_test(NAME window_e2e
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/window_e2e.sh
          $<TARGET_FILE:tarvelin> $<TARGET_FILE:x_probe> $<TARGET_FILE:expected_bytes>
          ${PROJECT_SOURCE_DIR}/tests/fixtures)
set_tests_properties(window_e2e PROPERTIES TIMEOUT 180)

add_test(NAME install_layout
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/install_layout.sh
          ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}/resources)

add_test(NAME man_page_tarvelin
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/man_page.sh $<TARGET_FILE:tarvelin>
          ${PROJECT_BINARY_DIR}/man/tarvelin.1)

add_test(NAME no_session_bus
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/no_session_bus.sh $<TARGET_FILE:tarvelin>
          $<TARGET_FILE:x_probe>)
set_tests_properties(no_session_bus PROPERTIES TIMEOUT 120)

add_test(NAME accessibility
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/e2e/accessibility.sh $<TARGET_FILE:tarvelin>
          $<TARGET_FILE:x_probe>)
set_tests_properties(accessibility PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
