# libFuzzer build: every sdk/cpp_sdk/filter/*Fuzz.cpp becomes a fuzzer linked
# with an instrumented build of the pattern library (the filter sources but
# the host start-up, which needs the image's log). Fuzzers land in
# <build>/fuzz/.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KORVA_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
endif()

set(KORVA_FUZZ_SANITIZERS address,undefined)
set(KORVA_FILTER_DIR ${PROJECT_SOURCE_DIR}/sdk/cpp_sdk/filter)

file(GLOB KORVA_FILTER_SOURCES CONFIGURE_DEPENDS ${KORVA_FILTER_DIR}/*.cpp)
list(FILTER KORVA_FILTER_SOURCES EXCLUDE REGEX "(Test|Fuzz)\\.cpp$|/FilterHost\\.cpp$")
add_library(korva_filter_fuzz STATIC ${KORVA_FILTER_SOURCES})
target_include_directories(korva_filter_fuzz PUBLIC
  ${PROJECT_SOURCE_DIR}/sdk/cpp_sdk ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(korva_filter_fuzz PUBLIC
  -fsanitize=fuzzer-no-link,${KORVA_FUZZ_SANITIZERS} -fno-sanitize-recover=all
  -fno-omit-frame-pointer)
target_link_options(korva_filter_fuzz PUBLIC -fsanitize=${KORVA_FUZZ_SANITIZERS})

file(GLOB KORVA_FILTER_FUZZERS CONFIGURE_DEPENDS ${KORVA_FILTER_DIR}/*Fuzz.cpp)
foreach(source ${KORVA_FILTER_FUZZERS})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE korva_filter_fuzz)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()
