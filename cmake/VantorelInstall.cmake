# cmake --install BUILD --prefix P installs the program and the libraries it
# loads into P/lib/vantorel/, where it finds them beside itself (it knows its
# folder through /proc/self/exe, which names the program itself, not a link to
# it), the launcher link P/bin/vantorel, the desktop entry and the program's
# icon in the sizes of the hicolor theme, and the manual in
# P/share/doc/vantorel/. Nothing else: no tools, tests, headers or static
# libraries.
set(vt_app_dir lib/vantorel)
install(TARGETS vantorel ident vorna lame_enc bladeenc vorb_enc
        RUNTIME DESTINATION ${vt_app_dir}
        LIBRARY DESTINATION ${vt_app_dir})

# The link is made in the build tree and installed as a link.
set(vt_link_dir ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${vt_link_dir})
file(CREATE_LINK ../${vt_app_dir}/vantorel ${vt_link_dir}/vantorel SYMBOLIC)
install(FILES ${vt_link_dir}/vantorel DESTINATION bin)

install(FILES ${PROJECT_SOURCE_DIR}/cmake/vantorel.desktop DESTINATION share/applications)
# Drawn by tools/make-icons.py.
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/foundation/ui/icons/hicolor/vantorel-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME vantorel.png)
endforeach()

# The help window's topics and their table of help contexts.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/manual/ DESTINATION share/doc/vantorel)
