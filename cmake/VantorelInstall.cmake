# cmake --install BUILD --prefix P installs the program, discprobe and the
# libraries they load into P/lib/vantorel/, where both find them beside
# themselves (they know their folder through /proc/self/exe, which names the
# program itself, not a link to it), the launcher links P/bin/vantorel and
# P/bin/discprobe, the desktop entry and the program's icon in the sizes of
# the hicolor theme, and the manual in P/share/doc/vantorel/. Nothing else:
# no tools, tests, headers or static libraries.
set(vt_app_dir lib/vantorel)
install(TARGETS vantorel discprobe ident vorna lame_enc bladeenc vorb_enc
        RUNTIME DESTINATION ${vt_app_dir}
        LIBRARY DESTINATION ${vt_app_dir})

# The links are made in the build tree and installed as links.
set(vt_link_dir ${CMAKE_BINARY_DIR}/install-links)
file(MAKE_DIRECTORY ${vt_link_dir})
foreach(program vantorel discprobe)
  file(CREATE_LINK ../${vt_app_dir}/${program} ${vt_link_dir}/${program} SYMBOLIC)
  install(FILES ${vt_link_dir}/${program} DESTINATION bin)
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/cmake/vantorel.desktop DESTINATION share/applications)
# Drawn by tools/make-icons.py.
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/foundation/ui/icons/hicolor/vantorel-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME vantorel.png)
endforeach()

# The help window's topics and their table of help contexts.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/manual/ DESTINATION share/doc/vantorel)
