# Helpers of the project's own CMake files.

# The warnings that every target of ours is built with; errors under TARVELIN_WERROR.
add_library(tarvelin_warnings INTERFACE)
set(_warnings -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    $<$<BOOL:${TARVELIN_WERROR}>:-Werror>)
target_compile_options(tarvelin_warnings INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:${_warnings}>")

# Gives `target` an include root of its own that holds only PATHS (folders or headers under
# src/), each by its path from src/. A target that includes a header of a layer that it does
# not link to fails to compile instead of reaching across.
function(tarvelin_include_root target)
  set(_root ${PROJECT_BINARY_DIR}/include/${target})
  foreach(_p IN LISTS ARGN)
    get_filename_component(_parent ${_root}/${_p} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${_p} ${_root}/${_p} SYMBOLIC)
  endforeach()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${_root})
  else()
    target_include_directories(${target} PUBLIC ${_root})
    target_link_libraries(${target} PRIVATE tarvelin_warnings)
  endif()
endfunction()

# Installs a manual page, PAGE.in with the project's version put in, compressed at the most
# and without a time stamp (as Debian's policy wants it, and reproducible), in the section that
# its name ends in. The page as made stays in <build>/man for the checks.
function(tarvelin_install_man page_in)
  get_filename_component(_name ${page_in} NAME)
  string(REGEX REPLACE "\\.in$" "" _name ${_name})
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" _section ${_name})
  set(_page ${PROJECT_BINARY_DIR}/man/${_name})
  configure_file(${page_in} ${_page} @ONLY)
  execute_process(COMMAND gzip -9nc ${_page} OUTPUT_FILE ${_page}.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endfunction()

# Adds the Windows resources of the program (icon, version record, manifest) to `target`. The
# manifest names the processor that the build is for: Windows refuses a program whose manifest
# names another.
function(tarvelin_windows_resources target)
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" _cpu)
  if(_cpu MATCHES "^(x86_64|amd64|x64)$")
    set(TARVELIN_MANIFEST_ARCH amd64)
  elseif(_cpu MATCHES "^(i[3-6]86|x86)$")
    set(TARVELIN_MANIFEST_ARCH x86)
  elseif(_cpu MATCHES "^(aarch64|arm64)$")
    set(TARVELIN_MANIFEST_ARCH arm64)
  else()
    message(FATAL_ERROR "no manifest processor for CMAKE_SYSTEM_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(_res ${PROJECT_SOURCE_DIR}/resources)
  set(_made ${TARVELIN_GENERATED_DIR})
  configure_file(${_res}/tarvelin.manifest.in ${_made}/tarvelin.manifest @ONLY)
  target_sources(${target} PRIVATE ${_res}/tarvelin.rc)
  target_link_libraries(${target} PRIVATE tarvelin_version)
  # The Chinese strings of the script are UTF-8; the manifest and the version header are
  # found in the build folder.
  set_source_files_properties(${_res}/tarvelin.rc PROPERTIES
    COMPILE_OPTIONS "-c;65001;-I;${_made}"
    OBJECT_DEPENDS "${_res}/tarvelin.ico;${_made}/tarvelin.manifest;${_made}/tarvelin/version.h")
endfunction()
