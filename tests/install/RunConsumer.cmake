# Installs the build into a fresh prefix and builds and runs two C++ programs against the
# exported package: a small consumer of the plug-ins, and the example host of examples/embed,
# which answers calls on its standard input. Run by ctest (install.consumer) with -D BUILD_DIR,
# WORK_DIR, CONSUMER_DIR, EMBED_DIR, GENERATOR, CXX_COMPILER, BUILD_TYPE and SANITIZE.

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file bin/mev-app share/mev-app/web/mev-client.js share/mev-app/web/mev-client.d.ts
             share/mev-app/web/demo/index.html include/mev/platform/foundation/URL.h
             include/mev/platform/bridge/serve/BrowserServer.h
             include/mev/FilesystemPlugin/FilesystemPlugin.h
             include/mev/FileTransferPlugin/FileTransferPlugin.h
             lib/cmake/MevApp/MevAppConfig.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

set(flags "")
if(SANITIZE)
  string(REPLACE "," ";" sanitize_list "${SANITIZE}")
  list(JOIN sanitize_list "," sanitizers)
  set(flags "-fsanitize=${sanitizers} -fno-omit-frame-pointer")
endif()
function(build_against_package source binary)
  run(${CMAKE_COMMAND} -S ${source} -B ${binary} -G ${GENERATOR}
      -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
      "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
      -DCMAKE_PREFIX_PATH=${prefix})
  run(${CMAKE_COMMAND} --build ${binary})
endfunction()

build_against_package(${CONSUMER_DIR} ${WORK_DIR}/build)
file(MAKE_DIRECTORY ${WORK_DIR}/container)
run(${WORK_DIR}/build/mev-consumer ${WORK_DIR}/container)
message(STATUS "${last_output}")

# The example host: a call to each kind of plug-in on its standard input, then its end.
build_against_package(${EMBED_DIR} ${WORK_DIR}/embed)
file(WRITE ${WORK_DIR}/calls.jsonl
  [=[{"type":"call","callbackId":"1","pluginId":"Greeting","methodName":"hello","options":{"name":"embedder"}}
{"type":"call","callbackId":"2","pluginId":"Filesystem","methodName":"writeFile","options":{"path":"a.txt","directory":"DOCUMENTS","data":"hi","encoding":"utf8"}}
]=])
execute_process(COMMAND ${WORK_DIR}/embed/embed-host ${WORK_DIR}/embed-container
  WORKING_DIRECTORY ${WORK_DIR} INPUT_FILE ${WORK_DIR}/calls.jsonl RESULT_VARIABLE status
  OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT status EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "embed-host failed (${status}):\n${out}\n${err}")
endif()
string(REPLACE "\n" ";" lines "${out}")
set(seen "")
foreach(line IN LISTS lines)
  string(JSON type ERROR_VARIABLE no_type GET "${line}" type)
  if(type STREQUAL "ready")
    string(JSON count LENGTH "${line}" plugins)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON id GET "${line}" plugins ${i} pluginId)
      list(APPEND seen ${id})
    endforeach()
  elseif(type STREQUAL "result")
    string(JSON id GET "${line}" callbackId)
    string(JSON success GET "${line}" success)
    if(id STREQUAL "1")
      string(JSON greeting GET "${line}" data message)
      list(APPEND seen "${success}:${greeting}")
    else()
      list(APPEND seen "${id}:${success}")
    endif()
  endif()
endforeach()
set(expected "Filesystem;FileTransfer;Greeting;ON:Hello, embedder!;2:ON")
if(NOT seen STREQUAL expected)
  message(FATAL_ERROR "embed-host answered '${seen}', not '${expected}':\n${out}")
endif()
file(READ ${WORK_DIR}/embed-container/Documents/a.txt written)
if(NOT written STREQUAL "hi")
  message(FATAL_ERROR "embed-host wrote '${written}' into Documents/a.txt")
endif()
message(STATUS "embed-host: ${seen}")
run(${prefix}/bin/mev-app --version)
if(NOT last_output MATCHES "^mev-app ")
  message(FATAL_ERROR "unexpected --version output: ${last_output}")
endif()
