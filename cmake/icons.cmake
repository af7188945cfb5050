# --- the desktop icons ------------------------------------------------------------------
# Drawn at build time from the cat face in tools/art: the icon theme's set under
# ${PROJECT_BINARY_DIR}/icons/hicolor, laid out as it installs (<N>x<N>/apps and
# scalable/apps), and the 64 px and 32 px pictures of that set built into the program as the
# tray's and the windows' icons.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)  # Debian: librsvg2-bin

set(icon_theme ${PROJECT_BINARY_DIR}/icons/hicolor)
set(icon_name app.tabbynap.desktop)
set(icon_script ${PROJECT_SOURCE_DIR}/tools/art/icons.mjs)
set(icon_art ${icon_script} ${PROJECT_SOURCE_DIR}/tools/art/face.mjs)

set(icon_files)
foreach(size 32 48 64 128 256)
  set(svg ${PROJECT_BINARY_DIR}/generated/icons/face-${size}.svg)
  set(png ${icon_theme}/${size}x${size}/apps/${icon_name}.png)
  add_custom_command(
    OUTPUT ${png} ${svg}
    COMMAND ${NODE} ${icon_script} face ${size} ${svg}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_theme}/${size}x${size}/apps
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${svg}
    DEPENDS ${icon_art}
    COMMENT "Drawing the ${size} px icon"
    VERBATIM)
  list(APPEND icon_files ${png})
endforeach()

set(icon_scalable ${icon_theme}/scalable/apps/${icon_name}.svg)
add_custom_command(
  OUTPUT ${icon_scalable}
  COMMAND ${NODE} ${icon_script} face scalable ${icon_scalable}
  DEPENDS ${icon_art}
  COMMENT "Drawing the scalable icon"
  VERBATIM)
add_custom_target(tabbynap_icons ALL DEPENDS ${icon_files} ${icon_scalable})

# The sizes host/icons.hh promises.
set(icon_tray ${icon_theme}/64x64/apps/${icon_name}.png)
set(icon_window ${icon_theme}/32x32/apps/${icon_name}.png)
set(icons_cc ${PROJECT_BINARY_DIR}/generated/icons_data.cc)
add_custom_command(
  OUTPUT ${icons_cc}
  COMMAND ${NODE} ${icon_script} source ${icon_tray} ${icon_window} ${icons_cc}
  DEPENDS ${icon_tray} ${icon_window} ${icon_script}
  COMMENT "Embedding the tray and window icons"
  VERBATIM)
# With the embedded page bundle: generated data the host links. The target order keeps the
# Makefile generators from running the icon commands twice at once.
target_sources(tabbynap_bundle PRIVATE ${icons_cc})
add_dependencies(tabbynap_bundle tabbynap_icons)
