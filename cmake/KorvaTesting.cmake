# Every test requires the fixture of the host guards (tests/CMakeLists.txt):
# a run, whole or a subset, records the machine's trust stores and network
# before its first test and fails after its last when they changed.
set(KORVA_HOST_GUARD KorvaHostGuards)

# korva_add_gtest(<target> LABEL <unit|e2e|ui> SOURCES <files...> [LIBS <libs...>]
#                 [UNSANITIZED <gtest filter>])
#
# Builds one GoogleTest program and registers each of its tests with ctest.
# Tests are listed when ctest runs, not at build time, so a build never
# executes test code. Tests labelled `ui` run on Qt's offscreen platform
# (a test that needs a real window starts its own Xvfb: tests/support).
#
# The tests UNSANITIZED names get the label `unsanitized` (in place of
# LABEL): `make sanitize` leaves them out, the normal build runs them. It is
# for tests the sanitizer runtime itself breaks, never for hiding a finding:
# - memcheck (valgrind) cannot run a program built with AddressSanitizer;
# - AddressSanitizer's allocator keeps freed blocks and their pages, so
#   tests of memory going back to the system, or staying bounded, cannot
#   pass under it;
# - UndefinedBehaviorSanitizer's check of an object's dynamic type reads the
#   object through a pipe it opens, so a test that uses up the process's
#   descriptors gets a false "invalid vptr" report;
# - and, for time, the package tests: the sanitizer build's stage, twice the
#   size, is packed and linted past a test's time limit.
# What LeakSanitizer must not count in the system's Qt libraries is in
# tests/support/QtLeakRoots.cpp, part of every ui program there; what it must
# not count in other system libraries, in every program a test runs, is in
# tests/lsan-suppressions.txt (`make sanitize` hands it to the runtime).
function(korva_add_gtest target)
  cmake_parse_arguments(T "" "LABEL;UNSANITIZED" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LIBS} korva_test_support
                        GTest::gmock GTest::gtest GTest::gtest_main)
  set(environment)
  if(T_LABEL STREQUAL "ui")
    set(environment ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    korva_qt_target(${target})
    if(KORVA_SANITIZE)
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/QtLeakRoots.cpp)
    endif()
  endif()
  set(filter)
  if(T_UNSANITIZED)
    set(filter TEST_FILTER "-${T_UNSANITIZED}")
    gtest_discover_tests(${target}
      TEST_FILTER "${T_UNSANITIZED}"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS unsanitized TIMEOUT 300 FIXTURES_REQUIRED ${KORVA_HOST_GUARD}
                 ${environment})
  endif()
  gtest_discover_tests(${target}
    ${filter}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 300 FIXTURES_REQUIRED ${KORVA_HOST_GUARD}
               ${environment})
endfunction()

# korva_guard_tests(<test>...): tests registered with add_test require the
# host guards.
function(korva_guard_tests)
  set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED ${KORVA_HOST_GUARD})
  set_property(GLOBAL APPEND PROPERTY KORVA_GUARDED_TESTS ${ARGN})
endfunction()

# Fails the configuration when a test that add_test registered in `dir` or
# below it does not require the host guards; called once all are declared.
function(korva_check_guarded_tests dir)
  get_property(guarded GLOBAL PROPERTY KORVA_GUARDED_TESTS)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(NOT test IN_LIST guarded)
      message(FATAL_ERROR "test ${test} does not require the host guards: korva_guard_tests(${test})")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    korva_check_guarded_tests(${subdir})
  endforeach()
endfunction()
