# Units are found by globbing, so adding a unit (a .h/.cpp pair) to a folder
# needs no change to any CMakeLists.txt.

# vt_unit_sources(<var> <dir> [EXCLUDE name...]) - the .cpp files of one folder.
function(vt_unit_sources var dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  set(${var} ${srcs} PARENT_SCOPE)
endfunction()

# vt_unit_library(<name> <dir> [QT] [LINK libs...] [EXCLUDE files...])
# A static library of the units in <dir>. An empty folder still yields a
# (header-only) target, so dependants can name it before it has any units.
function(vt_unit_library name dir)
  cmake_parse_arguments(ARG "QT" "" "LINK;EXCLUDE" ${ARGN})
  vt_unit_sources(srcs ${dir} EXCLUDE ${ARG_EXCLUDE})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_LINK})
    if(ARG_QT)
      set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()
