# tarvelin-strip: the same conversion on the command line. Plain C++ on the POSIX file layer
# and the steps' conversion, no Qt, so that it builds and runs where no display is.
find_package(Threads REQUIRED)
add_executable(tarvelin-strip ${CMAKE_CURRENT_LIST_DIR}/strip_main.cpp
               ${CMAKE_CURRENT_LIST_DIR}/strip_file.cpp ${CMAKE_CURRENT_LIST_DIR}/strip_batch.cpp)
target_link_libraries(tarvelin-strip PRIVATE tarvelin_linux tarvelin_steps tarvelin_strip tarvelin_warnings
                                             Threads::Threads)
target_compile_definitions(tarvelin-strip PRIVATE TARVELIN_VERSION="${PROJECT_VERSION}")
install(TARGETS tarvelin-strip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
