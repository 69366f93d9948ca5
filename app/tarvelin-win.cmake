# tarvelin.exe: the platform's window, dialogs and file layer around Form1. The icon, the
# version record and the manifest come from the resource script; Chinese strings in it are UTF-8.
enable_language(RC)
add_executable(tarvelin WIN32 ${CMAKE_CURRENT_LIST_DIR}/win_main.cpp)
tarvelin_windows_resources(tarvelin)
target_link_libraries(tarvelin PRIVATE tarvelin_win32 tarvelin_window tarvelin_version tarvelin_warnings)
# The release program carries no debug sections: the static run-times bring a lot of them.
target_link_options(tarvelin PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
install(TARGETS tarvelin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# tarvelin-strip.exe: the command line, from the Linux companion's parser and engine.
add_executable(tarvelin-strip ${CMAKE_CURRENT_LIST_DIR}/strip_win_main.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/strip_cli.cpp)
target_link_libraries(tarvelin-strip PRIVATE tarvelin_batch tarvelin_win32 tarvelin_version
                                             tarvelin_warnings)
target_link_options(tarvelin-strip PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
install(TARGETS tarvelin-strip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
include(${PROJECT_SOURCE_DIR}/cmake/windows-dist.cmake)
