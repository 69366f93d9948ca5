# What a Windows user is handed, made by every build of tarvelin.exe (make windows):
#   tarvelin-VERSION-win64.zip        tarvelin.exe, LICENSE.txt and README.txt, flat
#   tarvelin-VERSION-win64-setup.exe  the NSIS installer (resources/windows/tarvelin.nsi)
# The texts have CR LF line ends, as Notepad expects; the README is UTF-8 with a byte-order
# mark, so that every Notepad reads its Chinese.
set(_res ${PROJECT_SOURCE_DIR}/resources)
set(_stage ${PROJECT_BINARY_DIR}/dist)
set(_name tarvelin-${PROJECT_VERSION}-win64)
# Cached, for the suites of tests/win32 to find them.
set(TARVELIN_ZIP ${PROJECT_BINARY_DIR}/${_name}.zip CACHE INTERNAL "")
set(TARVELIN_SETUP ${PROJECT_BINARY_DIR}/${_name}-setup.exe CACHE INTERNAL "")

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

# Fixed times in the archive, so that the same program makes the same zip.
add_custom_command(OUTPUT ${TARVELIN_ZIP}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarvelin> ${_stage}/tarvelin.exe
  COMMAND ${CMAKE_COMMAND} -E rm -f ${TARVELIN_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${TARVELIN_ZIP} --format=zip "--mtime=2026-01-01 00:00:00 UTC"
          tarvelin.exe LICENSE.txt README.txt
  WORKING_DIRECTORY ${_stage}
  DEPENDS tarvelin ${_stage}/LICENSE.txt ${_stage}/README.txt
  COMMENT "Packing ${_name}.zip")
set(_dist ${TARVELIN_ZIP})

find_program(TARVELIN_MAKENSIS makensis)
if(TARVELIN_MAKENSIS)
  add_custom_command(OUTPUT ${TARVELIN_SETUP}
    COMMAND ${TARVELIN_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DEXE=$<TARGET_FILE:tarvelin>
            -DLICENSE=${_stage}/LICENSE.txt -DREADME=${_stage}/README.txt
            -DICON=${_res}/tarvelin.ico -DOUTFILE=${TARVELIN_SETUP} ${_res}/windows/tarvelin.nsi
    DEPENDS tarvelin ${_res}/windows/tarvelin.nsi ${_res}/tarvelin.ico ${_stage}/LICENSE.txt
            ${_stage}/README.txt
    COMMENT "Making ${_name}-setup.exe")
  list(APPEND _dist ${TARVELIN_SETUP})
else()
  message(WARNING "no makensis (Debian's nsis): the installer is not made")
endif()
add_custom_target(windows_dist ALL DEPENDS ${_dist})
