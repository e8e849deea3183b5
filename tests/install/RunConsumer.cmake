# Installs the build into a fresh prefix and builds and runs a small C++ host against the
# exported package. Run by ctest (install.consumer) with -D BUILD_DIR, WORK_DIR, CONSUMER_DIR,
# GENERATOR, CXX_COMPILER, BUILD_TYPE and SANITIZE.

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
             share/mev-app/web/demo/index.html include/mev/foundation/URL.h
             include/mev/bridge/serve/BrowserServer.h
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
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}"
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
file(MAKE_DIRECTORY ${WORK_DIR}/container)
run(${WORK_DIR}/build/mev-consumer ${WORK_DIR}/container)
message(STATUS "${last_output}")
run(${prefix}/bin/mev-app --version)
if(NOT last_output MATCHES "^mev-app ")
  message(FATAL_ERROR "unexpected --version output: ${last_output}")
endif()
