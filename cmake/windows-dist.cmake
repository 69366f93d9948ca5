# What a Windows user is handed, made by every build of tarvelin.exe (make windows):
#   tarvelin-VERSION-win64.zip        tarvelin.exe, LICENSE.txt and README.txt, flat
#   tarvelin-VERSION-win64-setup.exe  the NSIS installer (resources/windows/tarvelin.nsi)
# Both hold tarvelin-strip.exe too where the build makes it. The texts have CR LF line ends, as
# Notepad expects; the README is UTF-8 with a byte-order mark, so that every Notepad reads its
# Chinese. The same sources make the same bytes: every file goes in with one time and one mode
# (SOURCE_DATE_EPOCH where it is set, else the start of 2026), and the program carries no time
# of its link.
set(_name tarvelin-${PROJECT_VERSION}-win64)
# Cached, for the suites of tests/win32 to find them.
set(TARVELIN_ZIP ${PROJECT_BINARY_DIR}/${_name}.zip CACHE INTERNAL "")
set(TARVELIN_SETUP ${PROJECT_BINARY_DIR}/${_name}-setup.exe CACHE INTERNAL "")
find_program(TARVELIN_MAKENSIS makensis)
find_program(TARVELIN_ZIP_TOOL zip REQUIRED)

# At the end of the whole project, when every program that the packages may hold is known.
function(_tarvelin_windows_dist)
  set(_name tarvelin-${PROJECT_VERSION}-win64)
  set(_res ${PROJECT_SOURCE_DIR}/resources)
  set(_stage ${PROJECT_BINARY_DIR}/dist)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(_epoch $ENV{SOURCE_DATE_EPOCH})
  else()
    set(_epoch 1767225600)
  endif()

  file(MAKE_DIRECTORY ${_stage})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/LICENSE ${_res}/windows/README.txt)
  function(_tarvelin_crlf from to)
    file(READ ${from} _text)
    string(REPLACE "\r\n" "\n" _text "${_text}")
    string(REPLACE "\n" "\r\n" _text "${_text}")
    file(WRITE ${to} "${ARGN}${_text}")
  endfunction()
  _tarvelin_crlf(${PROJECT_SOURCE_DIR}/LICENSE ${_stage}/LICENSE.txt)
  configure_file(${_res}/windows/README.txt ${_stage}/README.lf @ONLY)
  string(ASCII 239 187 191 _bom)
  _tarvelin_crlf(${_stage}/README.lf ${_stage}/README.txt ${_bom})

  set(_programs tarvelin)
  set(_nsis_extra)
  if(TARGET tarvelin-strip)
    list(APPEND _programs tarvelin-strip)
    set(_nsis_extra -DSTRIP_EXE=${_stage}/tarvelin-strip.exe)
  endif()
  set(_copy)
  set(_exes)
  foreach(_p IN LISTS _programs)
    list(APPEND _copy COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${_p}> ${_stage}/${_p}.exe)
    list(APPEND _exes ${_p}.exe)
  endforeach()
  set(_texts LICENSE.txt README.txt)
  set(_staged ${_stage}/staged.stamp)
  add_custom_command(OUTPUT ${_staged}
    ${_copy}
    COMMAND chmod 0755 ${_exes}
    COMMAND chmod 0644 ${_texts}
    COMMAND touch -d @${_epoch} ${_exes} ${_texts}
    COMMAND ${CMAKE_COMMAND} -E touch ${_staged}
    WORKING_DIRECTORY ${_stage}
    DEPENDS ${_programs} ${_stage}/LICENSE.txt ${_stage}/README.txt
    COMMENT "Staging the files for Windows users")

  # No extra fields (their access times and owners differ from build to build), and the times
  # as UTC.
  add_custom_command(OUTPUT ${TARVELIN_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${TARVELIN_ZIP}
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${TARVELIN_ZIP_TOOL} -X -q ${TARVELIN_ZIP} ${_exes} ${_texts}
    WORKING_DIRECTORY ${_stage}
    DEPENDS ${_staged}
    COMMENT "Packing ${_name}.zip")
  set(_dist ${TARVELIN_ZIP})

  if(TARVELIN_MAKENSIS)
    add_custom_command(OUTPUT ${TARVELIN_SETUP}
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${_epoch}
              ${TARVELIN_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DEXE=${_stage}/tarvelin.exe
              ${_nsis_extra} -DLICENSE=${_stage}/LICENSE.txt -DREADME=${_stage}/README.txt
              -DICON=${_res}/tarvelin.ico -DOUTFILE=${TARVELIN_SETUP} ${_res}/windows/tarvelin.nsi
      DEPENDS ${_staged} ${_res}/windows/tarvelin.nsi ${_res}/tarvelin.ico
      COMMENT "Making ${_name}-setup.exe")
    list(APPEND _dist ${TARVELIN_SETUP})
  else()
    message(WARNING "no makensis (Debian's nsis): the installer is not made")
  endif()
  add_custom_target(windows_dist ALL DEPENDS ${_dist})
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _tarvelin_windows_dist)
