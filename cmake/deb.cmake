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
# Compressed at the most and without a time stamp, so that the package is reproducible.
execute_process(COMMAND gzip -9nc ${_changelog}
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.Debian.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${_doc})
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${_doc} RENAME copyright)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvelin)
set(CPACK_PACKAGE_VENDOR "the Tarvelin developers")
set(CPACK_PACKAGE_CONTACT "Tarvelin developers <tarvelin@example.org>")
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
