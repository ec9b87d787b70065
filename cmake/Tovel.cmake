# Project-wide helpers: warnings, sanitizers, test executables.

if("${TOVEL_SANITIZER}" STREQUAL "asan")
  set(TOVEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif("${TOVEL_SANITIZER}" STREQUAL "tsan")
  set(TOVEL_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  # Boost.Asio's handler blocks use atomic_thread_fence, which the thread sanitizer does not
  # model (g++ warns at each of them, about 430 times); the scheduler's own locks order them.
  set(TOVEL_SANITIZER_COMPILE_ONLY -Wno-tsan)
elseif(NOT "${TOVEL_SANITIZER}" STREQUAL "")
  message(FATAL_ERROR "TOVEL_SANITIZER must be empty, asan or tsan")
endif()

if(TOVEL_SANITIZER_FLAGS)
  # g++ 12 reports false "may be used uninitialized" inside Boost and libstdc++ headers once the
  # sanitizers change inlining; the normal build keeps the warning for our code.
  add_compile_options(${TOVEL_SANITIZER_FLAGS} ${TOVEL_SANITIZER_COMPILE_ONLY} -Wno-maybe-uninitialized)
  add_link_options(${TOVEL_SANITIZER_FLAGS})
endif()

# Every test executable a sanitizer build makes; `make test` builds this one target there.
add_custom_target(tovel_sanitized_tests)

# Our own code is warning-clean; the framework's headers count as system headers.
function(tovel_warnings target)
  get_target_property(_srcs ${target} SOURCES)
  if(_srcs)
    set_source_files_properties(${_srcs} TARGET_DIRECTORY ${target}
      PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra")
  endif()
  if(TARGET juce::juce_core)
    target_include_directories(${target} SYSTEM PRIVATE "${TOVEL_JUCE_MODULES_DIR}")
  endif()
endfunction()

# tovel_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [SANITIZE asan tsan] [TIMEOUT s]
#                 [ENVIRONMENT VAR=value] [RUN_UNDER program])
# RUN_UNDER: a program the executable runs under, for discovery and every test.
# One GoogleTest executable per tests/ folder. In a sanitizer build only the
# executables that list that sanitizer exist.
function(tovel_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT;ENVIRONMENT;RUN_UNDER" "SOURCES;LIBS;LABELS;SANITIZE" ${ARGN})
  if(TOVEL_SANITIZER AND NOT TOVEL_SANITIZER IN_LIST T_SANITIZE)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  tovel_warnings(${name})
  if(T_RUN_UNDER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_RUN_UNDER}")
  endif()
  set(_env "")
  if(T_ENVIRONMENT)
    set(_env ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${_env}
    DISCOVERY_TIMEOUT 60)
  # Labels go on after discovery: a list passed through gtest_discover_tests'
  # PROPERTIES loses its separators, so only the first label would stick.
  if(T_LABELS)
    set(_lf "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${_lf}" "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_lf}")
  endif()
  if(TOVEL_SANITIZER)
    add_dependencies(tovel_sanitized_tests ${name})
  endif()
endfunction()


# tovel_add_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program named bench_<name>.
function(tovel_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  tovel_warnings(bench_${name})
endfunction()
