# korva_add_gtest(<target> LABEL <unit|e2e|ui> SOURCES <files...> [LIBS <libs...>])
#
# Builds one GoogleTest program and registers each of its tests with ctest.
# Tests are listed when ctest runs, not at build time, so a build never
# executes test code. Tests labelled `ui` run on Qt's offscreen platform
# (a test that needs a real window starts its own Xvfb: tests/support).
function(korva_add_gtest target)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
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
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 300 ${environment})
endfunction()
