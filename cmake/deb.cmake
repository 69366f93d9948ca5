# make deb: a Debian package of what cmake --install puts in place, made by CPack. Its
# dependencies come from the binaries (dpkg-shlibdeps); the copyright file is LICENSE and the
# changelog is resources/debian/changelog, as Debian's policy places them.
set(_doc ${CMAKE_INSTALL_DATADIR}/doc/tarvelin)
set(_changelog ${PROJECT_SOURCE_DIR}/resources/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_changelog})
file(STRINGS ${_changelog} _latest LIMIT_COUNT 1)
if(NOT _latest MATCHES "^tarvelin \\(${PROJECT_VERSION}-1\\) ")
  message(FATAL_ERROR "resources/debian/changelog: the latest entry is not ${PROJECT_VERSION}-1")
endif()
# Who builds the package is its maintainer, named as Debian's tools take a packager's name
# and address (DEBFULLNAME, DEBEMAIL); the project has no address of its own to give, and
# the package's fields need one, so a build without them keeps the seed's stand-in.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(_name "$ENV{DEBFULLNAME}")
  if(_name STREQUAL "")
    set(_name "the Tarvelin developers")
  endif()
  set(TARVELIN_MAINTAINER "${_name} <$ENV{DEBEMAIL}>")
else()
  set(TARVELIN_MAINTAINER "Tarvelin developers <tarvelin@example.org>")
endif()
configure_file(${_changelog} ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
# Compressed at the most and without a time stamp, so that the package is reproducible.
execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/changelog.Debian
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${_doc})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_doc} RENAME copyright)

# Debian's hardening (dpkg-buildflags with hardening=+all) for the programs that the package
# carries and every library of ours that they link: the stack protector, checked string and
# memory functions, control-flow protection, and a read-only relocation table bound at start.
# Position-independent executables are the compiler's default on Debian. Builds under a
# sanitizer keep their own instrumentation alone.
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(_hardened_compile -fstack-protector-strong -fstack-clash-protection -fcf-protection
      -Wformat -Werror=format-security
      # Checked functions want the optimizer, which every configuration but Debug runs.
      $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
  set(_hardened_link -Wl,-z,relro -Wl,-z,now)
  set(_seen "")
  set(_todo tarvelin tarvelin-strip)
  while(_todo)
    list(POP_FRONT _todo _t)
    if(NOT TARGET ${_t} OR _t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_imported ${_t} IMPORTED)
    get_target_property(_type ${_t} TYPE)
    if(_imported OR _type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    target_compile_options(${_t} PRIVATE ${_hardened_compile})
    if(_type STREQUAL "EXECUTABLE")
      target_link_options(${_t} PRIVATE ${_hardened_link})
    endif()
    get_target_property(_links ${_t} LINK_LIBRARIES)
    if(_links)
      list(APPEND _todo ${_links})
    endif()
  endwhile()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvelin)
set(CPACK_PACKAGE_VENDOR "the Tarvelin developers")
set(CPACK_PACKAGE_CONTACT "${TARVELIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "strip the ; line comments from assembly sources")
set(CPACK_PACKAGE_DESCRIPTION "Tarvelin writes a copy of an assembly source with every ; line comment
removed and every line ended in CR LF, in the code page of the user's
locale. The window program tarvelin asks for the source and the copy in
the usual dialogs. tarvelin-strip makes the same copy on the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's dialogs in the user's language, and a font that has the window's Chinese texts.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-wqy-microhei | fonts-noto-cjk")
include(CPack)
