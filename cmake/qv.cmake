# Helpers every module's CMakeLists.txt uses.

# qv_module(NAME DOMAIN SOURCES...): the module's static library, built without exceptions or RTTI,
# logging under DOMAIN.
function(qv_module name domain)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${QV_ENGINE_FLAGS})
  target_compile_definitions(${name} PRIVATE QV_LOG_DOMAIN="${domain}")
endfunction()

# qv_test(NAME SOURCES... LIBS libs... [TSAN] [PROPERTIES props...]): one GoogleTest executable
# registered with ctest. TSAN marks a suite that exercises threads: `scripts/test --tsan` runs those
# suites in a ThreadSanitizer build.
function(qv_test name)
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "TSAN" "" "LIBS;PROPERTIES" ${ARGN})
  set(labels "")
  if(T_TSAN)
    set(labels LABELS tsan)
  endif()
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE QV_LOG_DOMAIN="TEST"
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_BINARY_DIR="${CMAKE_BINARY_DIR}" QV_PYTHON="${QV_PYTHON}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${labels} ${T_PROPERTIES})
endfunction()

# qv_bench(NAME SOURCES... LIBS libs...): one Google Benchmark executable, run by scripts/bench.
function(qv_bench name)
  if(NOT QV_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${name} PRIVATE QV_LOG_DOMAIN="BENCH")
  # scripts/bench runs every program in this folder.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# qv_fuzz(NAME SOURCES... LIBS libs...): one libFuzzer executable in build/fuzz/fuzz, built only
# with -DQV_BUILD_FUZZ=ON by clang (`scripts/fuzz NAME [SECONDS]` builds and runs it). Every module
# is compiled with coverage instrumentation in that build (see the top-level list), so the target
# only links the fuzzer's driver.
function(qv_fuzz name)
  if(NOT QV_BUILD_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  target_compile_definitions(${name} PRIVATE QV_LOG_DOMAIN="FUZZ"
    QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
