cmake_minimum_required(VERSION 3.20)

# Fails on an include of a project header, or a link between the project's libraries, that goes
# against the direction of cmake/Layers.cmake.
#   cmake -DSOURCE_DIR=<repository> -DLINKS=<file written at configure time> -P CheckLayers.cmake
# LINKS holds one "<directory of a target> <directory of a library it links>" pair a line,
# relative to SOURCE_DIR (cmake/MevLayerLinks.cmake writes it).

include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

# "src/mev/platform/net/TaskRunner.cpp", "mev/platform/net/URL.h" => "net"
function(mev_component_of path out)
  string(REGEX REPLACE "^src/" "" path "${path}")
  string(REGEX REPLACE "^mev/" "" path "${path}")
  string(REGEX REPLACE "^platform/" "" path "${path}")
  string(REGEX MATCH "^[^/]+" component "${path}")
  set(${out} "${component}" PARENT_SCOPE)
endfunction()

# Every component's direct edges, then what each may reach (the table is small: a fixed number
# of widening passes is enough).
set(components)
foreach(entry IN LISTS MEV_LAYERS)
  string(REPLACE ":" ";" pair "${entry}")
  list(GET pair 0 name)
  list(LENGTH pair length)
  set(below)
  if(length GREATER 1)
    list(GET pair 1 edges)
    string(REPLACE "," ";" below "${edges}")
  endif()
  list(APPEND components ${name})
  set(reach_${name} ${below})
endforeach()
list(LENGTH components count)
foreach(pass RANGE ${count})
  foreach(name IN LISTS components)
    foreach(lower IN LISTS reach_${name})
      list(APPEND reach_${name} ${reach_${lower}})
    endforeach()
    list(REMOVE_DUPLICATES reach_${name})
  endforeach()
endforeach()
# The table itself goes one way: nothing reaches itself.
set(problems)
foreach(name IN LISTS components)
  if(name IN_LIST reach_${name})
    list(APPEND problems "the table of layers has a cycle through ${name}")
  endif()
endforeach()

# Checks one edge; `where` says what made it.
macro(mev_check_edge from to where)
  if(NOT "${from}" STREQUAL "${to}")
    if(NOT "${from}" IN_LIST components)
      list(APPEND problems "${where}: ${from} is not in the table of layers")
    elseif(NOT "${to}" IN_LIST reach_${from})
      list(APPEND problems "${where}: ${from} may not depend on ${to}")
    endif()
  endif()
endmacro()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
foreach(source IN LISTS sources)
  mev_component_of("${source}" from)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]mev/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^<\"]*[<\"](mev/[^>\"]+)[>\"].*$" "\\1" header "${line}")
    mev_component_of("${header}" to)
    mev_check_edge("${from}" "${to}" "${source} includes ${header}")
  endforeach()
endforeach()

file(STRINGS ${LINKS} links)
foreach(link IN LISTS links)
  string(REPLACE " " ";" pair "${link}")
  list(GET pair 0 target)
  list(GET pair 1 library)
  mev_component_of("${target}" from)
  mev_component_of("${library}" to)
  mev_check_edge("${from}" "${to}" "the library in ${target} links the one in ${library}")
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "Dependencies against the layers:\n  ${text}")
endif()
list(LENGTH sources files)
message(STATUS "layers: ${files} sources and their links go one way")
