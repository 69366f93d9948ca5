# tarvelin: the window program, with its icon, its desktop entry and, on Windows, its
# resources (icon and version record).
find_package(Qt6 REQUIRED COMPONENTS Widgets)
set(_res ${PROJECT_SOURCE_DIR}/resources)

qt_add_executable(tarvelin WIN32 MACOSX_BUNDLE ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(tarvelin PRIVATE tarvelin_qt tarvelin_window tarvelin_linux tarvelin_version
                      Qt6::Widgets tarvelin_warnings)
# The sizes of resources/icon_art.h: every one rendered and installed, and the window given
# all but the largest, so that the desktop picks a sharp one.
set(_icon_sizes 16 20 22 24 32 48 64 96 128 256 512)
set(_window_icon_sizes ${_icon_sizes})
list(REMOVE_ITEM _window_icon_sizes 512)
set(_icon_pngs "")
foreach(_size ${_window_icon_sizes})
  list(APPEND _icon_pngs ${_res}/icons/tarvelin-${_size}.png)
endforeach()
qt_add_resources(tarvelin tarvelin_icon PREFIX /tarvelin BASE ${_res} FILES ${_icon_pngs})
if(WIN32)
  target_sources(tarvelin PRIVATE ${_res}/tarvelin.rc)
endif()

install(TARGETS tarvelin
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  BUNDLE DESTINATION .)
if(UNIX AND NOT APPLE)
  install(FILES ${_res}/tarvelin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_res}/tarvelin.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  # Offered on assembly sources (*.asm, *.inc, *.mac in any case) as a file manager's action,
  # never as the default program of a file type: the desktop entry claims no type. PCManFM,
  # PCManFM-Qt and Caja read the first (the FileManager-Actions format), Nemo the second.
  install(FILES ${_res}/tarvelin-action.desktop RENAME tarvelin.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/file-manager/actions)
  install(FILES ${_res}/tarvelin.nemo_action DESTINATION ${CMAKE_INSTALL_DATADIR}/nemo/actions)
  install(FILES ${_res}/tarvelin.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(_size ${_icon_sizes})
    install(FILES ${_res}/icons/tarvelin-${_size}.png RENAME tarvelin.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps)
  endforeach()
  tarvelin_install_man(${_res}/tarvelin.1.in)
endif()

# The icon files come from the scalable artwork tarvelin.svg: cmake --build <dir> --target icons
# renders every size with rsvg-convert and makes tarvelin.ico of the Windows sizes.
find_program(TARVELIN_RSVG_CONVERT rsvg-convert)
add_executable(tarvelin_icon_tool EXCLUDE_FROM_ALL ${_res}/icon_tool.cpp)
target_link_libraries(tarvelin_icon_tool PRIVATE Qt6::Gui)
set(_render "")
foreach(_size ${_icon_sizes})
  list(APPEND _render COMMAND ${TARVELIN_RSVG_CONVERT} -w ${_size} -h ${_size} tarvelin.svg
       -o icons/tarvelin-${_size}.png)
endforeach()
add_custom_target(icons
  ${_render}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:tarvelin_icon_tool> tarvelin.ico icons/tarvelin-16.png
          icons/tarvelin-20.png icons/tarvelin-24.png icons/tarvelin-32.png icons/tarvelin-48.png
          icons/tarvelin-256.png
  WORKING_DIRECTORY ${_res}
  COMMENT "Rendering icons/ from tarvelin.svg, and making tarvelin.ico of them")
