# tarvelin-strip: the same conversion on the command line. Plain C++ on the Linux file layer,
# the batch's engine and the steps' conversion, no Qt, so that it builds and runs where no
# display is.
add_executable(tarvelin-strip ${CMAKE_CURRENT_LIST_DIR}/strip_main.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/strip_cli.cpp)
target_link_libraries(tarvelin-strip PRIVATE tarvelin_batch tarvelin_linux tarvelin_version
                                             tarvelin_warnings)
install(TARGETS tarvelin-strip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(UNIX AND NOT APPLE)
  tarvelin_install_man(${PROJECT_SOURCE_DIR}/resources/tarvelin-strip.1.in)
  # Where bash-completion looks for the completion of a command, by the command's name.
  install(FILES ${PROJECT_SOURCE_DIR}/resources/tarvelin-strip.bash RENAME tarvelin-strip
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
