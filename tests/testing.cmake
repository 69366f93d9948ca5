# The helpers that the suites, the drives' tools and the fuzz targets share: temporary folders,
# file contents, small file systems, unprivileged children, the byte model of the rule; on
# Windows the same over the Windows API. One library, included wherever it is needed.
if(WIN32)
  set(_support ${CMAKE_CURRENT_LIST_DIR}/win32/test_support_win.cpp)
  set(_half tarvelin_win32)
  # The corpus and the fixtures as Wine sees them: the Linux root is drive Z:.
  set(_corpus_seen "")
  if(TARVELIN_CORPUS_DIR)
    set(_corpus_seen "Z:${TARVELIN_CORPUS_DIR}")
  endif()
  set(_fixtures_seen "Z:${CMAKE_CURRENT_LIST_DIR}/fixtures")
else()
  set(_support ${CMAKE_CURRENT_LIST_DIR}/test_support.cpp)
  set(_half tarvelin_linux)
  set(_corpus_seen "${TARVELIN_CORPUS_DIR}")
  set(_fixtures_seen "${CMAKE_CURRENT_LIST_DIR}/fixtures")
endif()
add_library(tarvelin_testing STATIC ${_support}
            ${CMAKE_CURRENT_LIST_DIR}/byte_model.cpp ${CMAKE_CURRENT_LIST_DIR}/test_support.h
            ${CMAKE_CURRENT_LIST_DIR}/scripted_desktop.h ${CMAKE_CURRENT_LIST_DIR}/files_contract.h
            ${CMAKE_CURRENT_LIST_DIR}/watched_files.h)
target_include_directories(tarvelin_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tarvelin_testing PUBLIC tarvelin_platform_api ${_half} tarvelin_strip
                      tarvelin_warnings)
target_compile_definitions(tarvelin_testing PUBLIC TARVELIN_CORPUS_DIR="${_corpus_seen}"
                           TARVELIN_FIXTURE_DIR="${_fixtures_seen}")
