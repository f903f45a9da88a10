# The user's manual (docs/manual/: one Markdown file a topic, the contents page
# index.md and the table of help contexts help-contexts.txt) is copied beside
# the program into the build tree's manual/ folder, where the program finds it
# as it finds the installed one in PREFIX/share/doc/vantorel/.
file(GLOB vt_manual_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/manual/*)
set(vt_manual_stamp ${CMAKE_BINARY_DIR}/manual.copied)
add_custom_command(
  OUTPUT ${vt_manual_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/manual
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/docs/manual ${CMAKE_BINARY_DIR}/manual
  COMMAND ${CMAKE_COMMAND} -E touch ${vt_manual_stamp}
  DEPENDS ${vt_manual_files}
  COMMENT "Copying the manual beside the program")
add_custom_target(manual ALL DEPENDS ${vt_manual_stamp})
add_dependencies(vantorel manual)
