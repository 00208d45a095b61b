# Shared build helpers for the project's libraries, tests and fuzz targets.

# Warnings for the project's own code.
function(tesk_warnings target)
  # Designated initializers that leave members at their defaults are intended.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(TESK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # g++ 12's flow-based warnings give false positives inside the standard library at -O3
    # (Release); they stay warnings.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-error=stringop-overflow -Wno-error=restrict
        -Wno-error=array-bounds -Wno-error=maybe-uninitialized)
    endif()
  endif()
endfunction()

# tesk_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library named NAME (e.g. tesk_adb) with the project's warnings.
function(tesk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tesk_warnings(${name})
endfunction()

# tesk_test(NAME SOURCES ... [LIBS ...] [LABEL unit|integration] [ENV k=v ...] [TIMEOUT s]
#           [PROCESSORS n] [RESOURCE_LOCK name])
# A GoogleTest executable whose cases are registered with CTest under LABEL. PROCESSORS makes
# CTest reserve that many of its parallel slots for each case (real-time media streams).
# RESOURCE_LOCK keeps the cases from running at the same time as any other holder of that name.
function(tesk_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;PROCESSORS;RESOURCE_LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  tesk_warnings(${name})
  # Every case runs in a fresh folder of its own (HOME, TMPDIR, XDG_RUNTIME_DIR).
  # The ENV variables are set by env(1) inside it: as a test property through the test
  # discovery, a list of them would be split and only the first one set.
  set(emulator "${CMAKE_SOURCE_DIR}/cmake/test-sandbox.sh;${CMAKE_BINARY_DIR}/test-sandbox")
  if(ARG_ENV)
    list(APPEND emulator env ${ARG_ENV})
  endif()
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  set(props LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
  if(ARG_PROCESSORS)
    list(APPEND props PROCESSORS ${ARG_PROCESSORS})
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# tesk_fuzzer(NAME SOURCES ... [LIBS ...])
# The sources define LLVMFuzzerTestOneInput. With TESK_FUZZ (clang) this builds a libFuzzer
# binary fuzz_NAME; otherwise it builds a bounded smoke runner under ASan/UBSan that feeds
# random and mutated inputs for a few seconds, registered as a unit test.
function(tesk_fuzzer name)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBS;CORPUS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 3)
  endif()
  if(TESK_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    add_dependencies(tesk_fuzzers fuzz_${name})
    # The seed folders of the target, one a line, for the run loop of `./tesk.sh fuzz`.
    string(REPLACE ";" "\n" corpus_lines "${ARG_CORPUS}")
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz/fuzz_${name}.corpus "${corpus_lines}\n")
  else()
    # Only SOURCES are instrumented: list the parser's own .cpp files there (not just the
    # library in LIBS), so that the sanitizers see the code under test.
    add_executable(fuzz_smoke_${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/fuzz_smoke_main.cpp)
    if(NOT TESK_SANITIZE)
      target_compile_options(fuzz_smoke_${name} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
      target_link_options(fuzz_smoke_${name} PRIVATE -fsanitize=address,undefined)
    endif()
    target_link_libraries(fuzz_smoke_${name} PRIVATE ${ARG_LIBS})
    tesk_warnings(fuzz_smoke_${name})
    set(corpus_args)
    foreach(c ${ARG_CORPUS})
      list(APPEND corpus_args ${c})
    endforeach()
    add_test(NAME fuzz_smoke.${name} COMMAND fuzz_smoke_${name} ${ARG_SECONDS} ${corpus_args})
    set_tests_properties(fuzz_smoke.${name} PROPERTIES LABELS unit TIMEOUT 120
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endif()
endfunction()

# tesk_bench(NAME SOURCES ... [LIBS ...])
# A Google Benchmark program build/bench/bench_NAME, run by `./tesk.sh bench`. Each benchmark
# measures a reference in the same run and prints its results as ratios against it.
function(tesk_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  tesk_warnings(bench_${name})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
