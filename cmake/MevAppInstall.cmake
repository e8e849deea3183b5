# `cmake --install BUILD --prefix P` puts mev-app, its web files, every library of src/ and their
# headers under P, with an exported CMake package for C++ hosts:
#
#   find_package(MevApp REQUIRED)
#   target_link_libraries(host PRIVATE MevApp::FilesystemPlugin MevApp::FileTransferPlugin)
#
#   P/bin/mev-app
#   P/share/mev-app/web/{mev-client.js, mev-client.d.ts, mev-node.js, demo/}
#   P/include/mev/{foundation,log,streams,net,channel,ui,bridge}/...    <mev/platform/foundation/URL.h>
#   P/include/mev/{BridgeContract,MEVFilesystemLib,FilesystemPlugin,...}/...
#                                                      <mev/FilesystemPlugin/FilesystemPlugin.h>
#   P/include/mev/App/...                              <mev/App/AppDelegate.h>
#   P/lib/libmev_foundation.a, ...   P/lib/cmake/MevApp/MevAppConfig.cmake
#
# The targets are found below src/ rather than listed, so a library added later is exported
# with the others (an export set must hold every library its members link).

include(CMakePackageConfigHelpers)

set(MEV_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/mev)
set(MEV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/MevApp)
set(MEV_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/src)

function(mev_collect_targets directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    mev_collect_targets(${child} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

set(mev_directories ${MEV_SOURCE_ROOT}/mev/platform/foundation ${MEV_SOURCE_ROOT}/mev/platform/archive
    ${MEV_SOURCE_ROOT}/mev/platform/storage
    ${MEV_SOURCE_ROOT}/mev/platform/exec
    ${MEV_SOURCE_ROOT}/mev/platform/log
    ${MEV_SOURCE_ROOT}/mev/platform/streams
    ${MEV_SOURCE_ROOT}/mev/platform/net ${MEV_SOURCE_ROOT}/mev/platform/channel
    ${MEV_SOURCE_ROOT}/mev/platform/ui
    ${MEV_SOURCE_ROOT}/mev/platform/json ${MEV_SOURCE_ROOT}/mev/platform/http
    ${MEV_SOURCE_ROOT}/mev/platform/bridge ${MEV_SOURCE_ROOT}/mev/BridgeContract
    ${MEV_SOURCE_ROOT}/mev/MEVFilesystemLib ${MEV_SOURCE_ROOT}/mev/FilesystemPlugin
    ${MEV_SOURCE_ROOT}/mev/MEVFileTransferLib ${MEV_SOURCE_ROOT}/mev/FileTransferPlugin
    ${MEV_SOURCE_ROOT}/mev/App)
set(mev_install_targets)
# The browser transport is added from the top level, not as a subdirectory of bridge/.
foreach(directory IN LISTS mev_directories ITEMS ${MEV_SOURCE_ROOT}/mev/platform/bridge/serve)
  mev_collect_targets(${directory} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      list(APPEND mev_install_targets ${target})
    endif()
    if(type MATCHES "LIBRARY$")
      target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES mev_install_targets)

install(TARGETS ${mev_install_targets} EXPORT MevAppTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Headers go to include/mev/ by their path below src/mev, as they are included.
install(DIRECTORY ${MEV_SOURCE_ROOT}/mev/ DESTINATION ${MEV_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")

# The JavaScript client and the demo, found by mev-app at BINDIR/../share/mev-app/web.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/ DESTINATION ${CMAKE_INSTALL_DATADIR}/mev-app/web
        PATTERN node_modules EXCLUDE)

install(EXPORT MevAppTargets NAMESPACE MevApp:: DESTINATION ${MEV_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/MevAppConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/MevAppConfig.cmake INSTALL_DESTINATION ${MEV_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/MevAppConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/MevAppConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/MevAppConfigVersion.cmake
        DESTINATION ${MEV_INSTALL_CMAKEDIR})

# The check: install into a fresh prefix in the build tree and build a small host against it.
if(MEV_BUILD_TESTS)
  string(REPLACE ";" "," mev_sanitize_list "${MEV_SANITIZE}")
  add_test(NAME install.consumer
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${CMAKE_BINARY_DIR}
      -DWORK_DIR=${CMAKE_BINARY_DIR}/install-check
      -DCONSUMER_DIR=${PROJECT_SOURCE_DIR}/tests/install/consumer
      -DEMBED_DIR=${PROJECT_SOURCE_DIR}/examples/embed
      -DGENERATOR=${CMAKE_GENERATOR}
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DSANITIZE=${mev_sanitize_list}
      -P ${PROJECT_SOURCE_DIR}/tests/install/RunConsumer.cmake)
  set_tests_properties(install.consumer PROPERTIES LABELS "install" TIMEOUT 600 RUN_SERIAL TRUE)
endif()
