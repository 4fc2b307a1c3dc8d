# A fuzz build: the pure cores and their libFuzzer targets, built with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer (any report stops the fuzzer as a crash). Included from the
# top-level CMakeLists.txt when ZEL_FUZZ is on, in place of everything else; tests/fuzz/run.sh runs
# the targets.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZEL_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++ "
                      "-DCMAKE_C_COMPILER=clang")
endif()
add_compile_options(-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=all)
add_link_options(-fsanitize=address,undefined)

find_package(PkgConfig REQUIRED)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
find_package(nlohmann_json 3 REQUIRED)
include(src/core.cmake)

foreach(zel_fuzz_target summary navigation chat_server chat_commands callback token_resp)
  add_executable(${zel_fuzz_target}_fuzz tests/fuzz/${zel_fuzz_target}_fuzz.cpp)
  target_link_libraries(${zel_fuzz_target}_fuzz PRIVATE zel_core)
  target_link_options(${zel_fuzz_target}_fuzz PRIVATE -fsanitize=fuzzer)
endforeach()
