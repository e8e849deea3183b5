cmake_minimum_required(VERSION 3.20)

# Fails when a source under src/ detaches a thread: every thread is joined by its owner, so that
# none outlives what it works on.
#   cmake -DSOURCE_DIR=<repository> -P CheckNoDetach.cmake

set(problems)
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
foreach(source IN LISTS sources)
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "detach[ \t]*\\(")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND problems "${source}: ${line}")
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "A thread is detached instead of joined by its owner:\n  ${text}")
endif()
list(LENGTH sources files)
message(STATUS "no-detach: ${files} sources join every thread they start")
