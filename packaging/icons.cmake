# The application icon at every size the desktop asks for, rendered at build time from the one SVG
# in src/shell/icon; the window's own 32 px icon is the same rendering. Included from the top
# level, which packs ULMARO_WINDOW_ICON_DIR into the executable; packaging/ installs the rest.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
add_executable(render-icon ${PROJECT_SOURCE_DIR}/tools/render-icon/main.cpp)
target_link_libraries(render-icon PRIVATE PkgConfig::GDK_PIXBUF)

set(ULMARO_ICON_SVG ${PROJECT_SOURCE_DIR}/src/shell/icon/ulmaro.svg)
set(ULMARO_ICON_SIZES 16 22 24 32 48 64 128 256)
set(ULMARO_HICOLOR_DIR ${CMAKE_BINARY_DIR}/gen/hicolor)
set(ULMARO_WINDOW_ICON_DIR ${CMAKE_BINARY_DIR}/gen/window-icon)
set(ULMARO_WINDOW_ICON ${ULMARO_WINDOW_ICON_DIR}/ulmaro-32.png)

set(render_args "")
set(icon_outputs "")
foreach(size ${ULMARO_ICON_SIZES})
  set(png ${ULMARO_HICOLOR_DIR}/${size}x${size}/apps/ulmaro.png)
  file(MAKE_DIRECTORY ${ULMARO_HICOLOR_DIR}/${size}x${size}/apps)
  list(APPEND render_args ${size} ${png})
  list(APPEND icon_outputs ${png})
endforeach()
file(MAKE_DIRECTORY ${ULMARO_WINDOW_ICON_DIR})
add_custom_command(
  OUTPUT ${icon_outputs} ${ULMARO_WINDOW_ICON}
  COMMAND render-icon ${ULMARO_ICON_SVG} ${render_args} 32 ${ULMARO_WINDOW_ICON}
  DEPENDS render-icon ${ULMARO_ICON_SVG}
  COMMENT "Rendering the application icon")
add_custom_target(ulmaro_icons ALL DEPENDS ${icon_outputs} ${ULMARO_WINDOW_ICON})
