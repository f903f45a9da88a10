# cmake --install BUILD --prefix P installs the program, discprobe and the
# libraries they load into P/lib/vantorel/, where both find them beside
# themselves (they know their folder through /proc/self/exe, which names the
# program itself, not a link to it), the launcher links P/bin/vantorel and
# P/bin/discprobe, the desktop entry and the program's icon in the sizes of
# the hicolor theme, the manual in P/share/doc/vantorel/ and the manual pages
# vantorel(1) and discprobe(1). Nothing else: no tools, tests, headers or
# static libraries. Then the desktop's caches of P are brought up to date.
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

# The manual pages, with the version the About box shows.
set(VT_SHOWN_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
foreach(page vantorel.1 discprobe.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION share/man/man1)
endforeach()

# A file manager offers the program for disc images ("Open with") once the
# desktop database of the prefix names its entry. An icon cache is only
# brought up to date where there is one: a new cache would hide the icons
# that other programs install later without updating it. A staged install
# (DESTDIR) leaves both to the package's own triggers.
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    set(applications "${CMAKE_INSTALL_PREFIX}/share/applications")
    find_program(vt_update_desktop_database update-desktop-database)
    if(vt_update_desktop_database)
      execute_process(COMMAND "${vt_update_desktop_database}" -q "${applications}" RESULT_VARIABLE failed)
      if(failed)
        message(WARNING "update-desktop-database ${applications} failed: file managers may not offer Vantorel")
      endif()
    else()
      message(STATUS "update-desktop-database not found (Debian package desktop-file-utils): run it on "
                     "${applications} so that file managers offer Vantorel for disc images")
    endif()
    set(icons "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")
    find_program(vt_update_icon_cache gtk-update-icon-cache)
    if(vt_update_icon_cache AND EXISTS "${icons}/icon-theme.cache")
      execute_process(COMMAND "${vt_update_icon_cache}" -q -t -f "${icons}")
    endif()
  endif()
]])
