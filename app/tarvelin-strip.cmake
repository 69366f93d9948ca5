# tarvelin-strip: the same conversion on the command line. Plain C++ on the POSIX file layer
# and the stripper, no Qt, so that it builds and runs where no display is.
add_executable(tarvelin-strip ${CMAKE_CURRENT_LIST_DIR}/strip_main.cpp)
target_link_libraries(tarvelin-strip PRIVATE tarvelin_posix tarvelin_steps tarvelin_warnings)
target_compile_definitions(tarvelin-strip PRIVATE TARVELIN_VERSION="${PROJECT_VERSION}")
install(TARGETS tarvelin-strip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
