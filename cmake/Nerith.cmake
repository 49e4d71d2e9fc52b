# Shared build settings and helpers for every component.

add_compile_options(-Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports string concatenation at -O2 and above as overlapping copies (a known false
  # positive of its -Wrestrict), which would fail optimised builds with warnings as errors.
  add_compile_options(-Wno-restrict)
endif()
if(NERITH_WERROR)
  add_compile_options(-Werror)
endif()

if(NERITH_SANITIZE)
  # Without the vptr check: to read an object's type the sanitizer runtime opens a pipe, so in a
  # process that has run out of descriptors (as the tests of the message service and the launcher
  # make their servers on purpose) it reports every object it looks at as invalid.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options(-O1)
  endif()
endif()

if(NERITH_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "NERITH_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(Threads REQUIRED)
if(NERITH_TESTS)
  find_package(GTest REQUIRED)
endif()
if(NERITH_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Adds every immediate sub-directory of DIR that holds a CMakeLists.txt.
function(nerith_add_subdirectories dir)
  file(GLOB children RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt
       AND NOT child MATCHES "^(build|tests|bench|\\..*)$")
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Adds the calling component's tests/ directory when tests are built (its fuzz targets below it
# alone when only those are), and its bench/ directory when benchmarks are.
macro(nerith_add_tests_and_benchmarks)
  if(NERITH_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  elseif(NERITH_FUZZ AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/CMakeLists.txt)
    add_subdirectory(tests/fuzz)
  endif()
  if(NERITH_BENCH AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench/CMakeLists.txt)
    add_subdirectory(bench)
  endif()
endmacro()

# nerith_test(NAME n SOURCES ... [LIBS ...] [ENV K=V ...] [TIMEOUT s])
# A GoogleTest program registered with CTest as one test.
function(nerith_test)
  if(NOT NERITH_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
endfunction()

# nerith_fuzz(NAME n SOURCES ... [LIBS ...]): a libFuzzer target, built only with NERITH_FUZZ.
function(nerith_fuzz)
  if(NOT NERITH_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
endfunction()

# nerith_bench(NAME n SOURCES ... [LIBS ...]): a Google Benchmark program, built only with NERITH_BENCH.
function(nerith_bench)
  if(NOT NERITH_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()
