# tarvelin: the window program, with its icon, its desktop entry and, on Windows, its
# resources (icon and version record).
find_package(Qt6 REQUIRED COMPONENTS Widgets)
set(_res ${PROJECT_SOURCE_DIR}/resources)

qt_add_executable(tarvelin WIN32 MACOSX_BUNDLE ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tarvelin PRIVATE tarvelin_qt tarvelin_window tarvelin_linux tarvelin_version
                      Qt6::Widgets tarvelin_warnings)
qt_add_resources(tarvelin tarvelin_icon PREFIX /tarvelin BASE ${_res} FILES ${_res}/tarvelin.png)
if(WIN32)
  target_sources(tarvelin PRIVATE ${_res}/tarvelin.rc)
endif()

install(TARGETS tarvelin
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  BUNDLE DESTINATION .)
if(UNIX AND NOT APPLE)
  install(FILES ${_res}/tarvelin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_res}/tarvelin.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(_size 16 24 32 48 64 128 256)
    if(_size EQUAL 32)
      set(_icon ${_res}/tarvelin.png)
    else()
      set(_icon ${_res}/icons/tarvelin-${_size}.png)
    endif()
    install(FILES ${_icon} RENAME tarvelin.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
  endforeach()
endif()

# The icon files come from the artwork in tarvelin.xpm: cmake --build <dir> --target icons
add_executable(tarvelin_icon_tool EXCLUDE_FROM_ALL ${_res}/icon_tool.cpp)
target_link_libraries(tarvelin_icon_tool PRIVATE Qt6::Gui)
add_custom_target(icons
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:tarvelin_icon_tool> tarvelin.xpm tarvelin.png tarvelin.ico icons
  WORKING_DIRECTORY ${_res}
  COMMENT "Making tarvelin.png, tarvelin.ico and icons/ from tarvelin.xpm")
