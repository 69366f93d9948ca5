# tarvelin.exe: the platform's window, dialogs and file layer around Form1. The icon, the
# version record and the manifest come from the resource script; Chinese strings in it are UTF-8.
set(_rc ${PROJECT_SOURCE_DIR}/resources/tarvelin.rc)
enable_language(RC)
add_executable(tarvelin WIN32 ${CMAKE_CURRENT_LIST_DIR}/win_main.cpp ${_rc})
set_source_files_properties(${_rc} PROPERTIES COMPILE_OPTIONS "-c;65001" OBJECT_DEPENDS
  "${PROJECT_SOURCE_DIR}/resources/tarvelin.ico;${TARVELIN_GENERATED_DIR}/tarvelin.manifest;${TARVELIN_GENERATED_DIR}/tarvelin/version.h")
target_link_libraries(tarvelin PRIVATE tarvelin_win32 tarvelin_window tarvelin_version tarvelin_warnings)
# The release program carries no debug sections: the static run-times bring a lot of them.
target_link_options(tarvelin PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
install(TARGETS tarvelin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
