# tarvelin-strip: the same conversion on the command line. Plain C++ on the POSIX file layer
# and the steps' conversion, no Qt, so that it builds and runs where no display is.
find_package(Threads REQUIRED)
# Its logic, one file and many, in a library of its own that the program and its tests link.
add_library(tarvelin_strip_cli STATIC
  ${CMAKE_CURRENT_LIST_DIR}/strip_file.cpp ${CMAKE_CURRENT_LIST_DIR}/strip_file.h
  ${CMAKE_CURRENT_LIST_DIR}/strip_batch.cpp ${CMAKE_CURRENT_LIST_DIR}/strip_batch.h
  ${CMAKE_CURRENT_LIST_DIR}/strip_tree.cpp ${CMAKE_CURRENT_LIST_DIR}/strip_tree.h)
target_include_directories(tarvelin_strip_cli PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarvelin_strip_cli PUBLIC tarvelin_linux tarvelin_batch
                                         PRIVATE tarvelin_steps tarvelin_strip tarvelin_warnings
                                                 Threads::Threads)
add_executable(tarvelin-strip ${CMAKE_CURRENT_LIST_DIR}/strip_main.cpp)
target_link_libraries(tarvelin-strip PRIVATE tarvelin_strip_cli tarvelin_linux tarvelin_version
                                             tarvelin_warnings)
install(TARGETS tarvelin-strip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(UNIX AND NOT APPLE)
  tarvelin_install_man(${PROJECT_SOURCE_DIR}/resources/tarvelin-strip.1.in)
  # Where bash-completion looks for the completion of a command, by the command's name.
  install(FILES ${PROJECT_SOURCE_DIR}/resources/tarvelin-strip.bash RENAME tarvelin-strip
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
