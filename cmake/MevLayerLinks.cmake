# Writes the links between the project's targets below src/ (by their directories) for the
# "layers" test, which checks them against cmake/Layers.cmake with the sources' includes.
# Included at the end of the top CMakeLists.txt, once every target exists.

# mev_collect_targets (cmake/MevAppInstall.cmake, included before this) lists a directory's
# targets with those of its subdirectories.

set(mev_layer_links "")
get_property(mev_top_directories DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
foreach(directory IN LISTS mev_top_directories)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${directory})
  if(NOT relative MATCHES "^src/")
    continue()
  endif()
  mev_collect_targets(${directory} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "LIBRARY$|^EXECUTABLE$")
      continue()
    endif()
    get_target_property(from ${target} SOURCE_DIR)
    file(RELATIVE_PATH from ${PROJECT_SOURCE_DIR} ${from})
    set(libraries)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(linked ${target} ${property})
      if(linked)
        list(APPEND libraries ${linked})
      endif()
    endforeach()
    foreach(library IN LISTS libraries)
      if(NOT TARGET ${library})
        continue()
      endif()
      get_target_property(imported ${library} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(to ${library} SOURCE_DIR)
      file(RELATIVE_PATH to ${PROJECT_SOURCE_DIR} ${to})
      string(APPEND mev_layer_links "${from} ${to}\n")
    endforeach()
  endforeach()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/layer-links.txt "${mev_layer_links}")

if(MEV_BUILD_TESTS)
  add_test(NAME layers
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DLINKS=${PROJECT_BINARY_DIR}/layer-links.txt -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
  add_test(NAME noDetach
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
      -P ${PROJECT_SOURCE_DIR}/cmake/CheckNoDetach.cmake)
endif()
