# The fuzz build (MEV_BUILD_FUZZ=ON, make fuzz): clang with libFuzzer, in its own build directory.
# Every library is compiled with libFuzzer's coverage and AddressSanitizer + UBSan, so that a
# fuzzer sees the branches of the code it drives and stops at the first memory or UB fault.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "MEV_BUILD_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
endif()
if(MEV_SANITIZE)
  message(FATAL_ERROR "MEV_BUILD_FUZZ brings its own sanitizers; leave MEV_SANITIZE empty")
endif()
# Line tables: a finding's stack names the lines, at a fraction of full debug information.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
# clang 14 over libstdc++ 12 finds an empty <expected>; compat/ supplies it (see the header).
include_directories(SYSTEM BEFORE ${CMAKE_CURRENT_LIST_DIR}/compat)
