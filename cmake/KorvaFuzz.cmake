# libFuzzer build (-DKORVA_FUZZ=ON, clang). Each fuzzed component is built
# from its own sources with the sanitizers; every <Name>Fuzz.cpp of the
# component becomes a fuzzer in <build>/fuzz/.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KORVA_FUZZ needs clang: -DCMAKE_CXX_COMPILER=clang++")
endif()

set(KORVA_FUZZ_SANITIZERS address,undefined)

# korva_fuzz_component(<name> SOURCES <files...> FUZZERS <files...>)
function(korva_fuzz_component name)
  cmake_parse_arguments(F "" "" "SOURCES;FUZZERS" ${ARGN})
  add_library(${name} STATIC ${F_SOURCES})
  target_include_directories(${name} PUBLIC
    ${PROJECT_SOURCE_DIR}/sdk/cpp_sdk ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PUBLIC
    -fsanitize=fuzzer-no-link,${KORVA_FUZZ_SANITIZERS} -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  target_link_options(${name} PUBLIC -fsanitize=${KORVA_FUZZ_SANITIZERS})
  foreach(source ${F_FUZZERS})
    get_filename_component(fuzzer ${source} NAME_WE)
    add_executable(${fuzzer} ${source})
    target_link_libraries(${fuzzer} PRIVATE ${name})
    target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${fuzzer} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endforeach()
endfunction()

# The pattern library: the filter sources but the host start-up, which needs
# the image's log.
set(KORVA_FILTER_DIR ${PROJECT_SOURCE_DIR}/sdk/cpp_sdk/filter)
file(GLOB KORVA_FILTER_SOURCES CONFIGURE_DEPENDS ${KORVA_FILTER_DIR}/*.cpp)
list(FILTER KORVA_FILTER_SOURCES EXCLUDE REGEX "(Test|Fuzz)\\.cpp$|/FilterHost\\.cpp$")
file(GLOB KORVA_FILTER_FUZZERS CONFIGURE_DEPENDS ${KORVA_FILTER_DIR}/*Fuzz.cpp)
korva_fuzz_component(korva_filter_fuzz SOURCES ${KORVA_FILTER_SOURCES}
                     FUZZERS ${KORVA_FILTER_FUZZERS})

# The XML reader.
set(KORVA_XML_DIR ${PROJECT_SOURCE_DIR}/sdk/cpp_sdk/sys_collector)
korva_fuzz_component(korva_xml_fuzz
  SOURCES ${KORVA_XML_DIR}/XmlReader.cpp ${KORVA_XML_DIR}/XmlReaderNavigation.cpp
          ${KORVA_XML_DIR}/XmlQuery.cpp
  FUZZERS ${KORVA_XML_DIR}/XmlReaderFuzz.cpp)

# The AI-traffic proxy's parsers of what clients and upstreams send.
set(KORVA_LLM_DIR ${PROJECT_SOURCE_DIR}/korva_llmproxy)
set(KORVA_LLM_BASE_DIR ${KORVA_LLM_DIR}/module_base/src/korva)
korva_fuzz_component(korva_llmproxy_fuzz
  SOURCES ${KORVA_LLM_DIR}/src/proxy/websocket.cpp ${KORVA_LLM_DIR}/src/proxy/upstream_request.cpp
          ${KORVA_LLM_DIR}/src/proxy/log_utils.cpp ${PROJECT_SOURCE_DIR}/platform/LogText.cpp
          ${KORVA_LLM_DIR}/src/proxy/client_hello.cpp
          ${KORVA_LLM_DIR}/src/proxy/korva_cert.cpp ${KORVA_LLM_BASE_DIR}/utf8.cpp
          ${KORVA_LLM_BASE_DIR}/callback_slot.cpp ${KORVA_LLM_BASE_DIR}/module_callback.cpp
          ${KORVA_LLM_BASE_DIR}/payload.cpp ${KORVA_LLM_BASE_DIR}/ref_count.cpp
  FUZZERS ${KORVA_LLM_DIR}/src/proxy/websocket_frame_fuzz.cpp
          ${KORVA_LLM_DIR}/src/proxy/response_head_fuzz.cpp
          ${KORVA_LLM_DIR}/src/proxy/authority_fuzz.cpp
          ${KORVA_LLM_DIR}/src/proxy/client_hello_fuzz.cpp
          ${KORVA_LLM_DIR}/src/proxy/cert_response_fuzz.cpp)
target_include_directories(korva_llmproxy_fuzz PUBLIC ${KORVA_LLM_DIR}/src ${KORVA_LLM_DIR}/module_base/src)
target_compile_definitions(korva_llmproxy_fuzz PUBLIC BOOST_BEAST_USE_STD_STRING_VIEW)

# The MCP reading of request bodies: messages, batches, content codings and
# the check's answers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVA_FUZZ_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
korva_fuzz_component(korva_mcp_fuzz
  SOURCES ${KORVA_LLM_DIR}/src/mcp/types.cpp ${KORVA_LLM_DIR}/src/mcp/parser.cpp
          ${KORVA_LLM_DIR}/src/mcp/request_body.cpp ${KORVA_LLM_DIR}/src/mcp/tool_call_http.cpp
          ${KORVA_LLM_DIR}/src/proxy/body_decoder.cpp
          ${KORVA_LLM_DIR}/src/json/json_text.cpp ${KORVA_LLM_DIR}/src/json/json_tree_builder.cpp
  FUZZERS ${KORVA_LLM_DIR}/src/mcp/mcp_parse_fuzz.cpp
          ${KORVA_LLM_DIR}/src/mcp/mcp_request_body_fuzz.cpp)
target_include_directories(korva_mcp_fuzz PUBLIC ${KORVA_LLM_DIR}/src
                           ${KORVA_LLM_DIR}/module_base/src)
target_compile_definitions(korva_mcp_fuzz PUBLIC BOOST_BEAST_USE_STD_STRING_VIEW)
target_link_libraries(korva_mcp_fuzz PUBLIC korva_llmproxy_fuzz PkgConfig::KORVA_FUZZ_BROTLIDEC z)

# The registry hive format and the JSON reader for outside text.
set(KORVA_PLATFORM_DIR ${PROJECT_SOURCE_DIR}/platform)
korva_fuzz_component(korva_hive_fuzz
  SOURCES ${KORVA_PLATFORM_DIR}/RegistryHiveFormat.cpp ${KORVA_PLATFORM_DIR}/RegistryKeyNode.cpp
  FUZZERS ${KORVA_PLATFORM_DIR}/RegistryHiveFormatFuzz.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KORVA_FUZZ_JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
korva_fuzz_component(korva_json_fuzz
  SOURCES ${KORVA_PLATFORM_DIR}/JsonText.cpp
  FUZZERS ${KORVA_PLATFORM_DIR}/JsonTextFuzz.cpp)
target_link_libraries(korva_json_fuzz PUBLIC PkgConfig::KORVA_FUZZ_JSONCPP)

# The service table's records, with the platform stand-ins it is built on.
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
file(GLOB KORVA_FUZZ_PLATFORM_SOURCES CONFIGURE_DEPENDS ${KORVA_PLATFORM_DIR}/*.cpp)
list(FILTER KORVA_FUZZ_PLATFORM_SOURCES EXCLUDE REGEX "(Test|Fuzz)\\.cpp$")
korva_fuzz_component(korva_platform_fuzz
  SOURCES ${KORVA_FUZZ_PLATFORM_SOURCES}
  FUZZERS ${KORVA_PLATFORM_DIR}/ServiceTableFuzz.cpp)
pkg_check_modules(KORVA_FUZZ_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
target_link_libraries(korva_platform_fuzz PUBLIC Threads::Threads OpenSSL::Crypto
                      PkgConfig::KORVA_FUZZ_JSONCPP acl PkgConfig::KORVA_FUZZ_SYSTEMD)

# Archive extraction into a sandbox folder. The archive code reaches the
# SDK's file utilities, and through them its process, account and
# host-facts code.
pkg_check_modules(KORVA_FUZZ_MINIZIP REQUIRED IMPORTED_TARGET minizip)
set(KORVA_SDK_DIR ${PROJECT_SOURCE_DIR}/sdk/cpp_sdk)
file(GLOB KORVA_FUZZ_SDK_SOURCES CONFIGURE_DEPENDS ${KORVA_SDK_DIR}/base/*.cpp
     ${KORVA_SDK_DIR}/log/*.cpp ${KORVA_SDK_DIR}/file/*.cpp ${KORVA_SDK_DIR}/common/*.cpp
     ${KORVA_SDK_DIR}/security/account/*.cpp ${KORVA_SDK_DIR}/sys_collector/*.cpp)
list(FILTER KORVA_FUZZ_SDK_SOURCES EXCLUDE REGEX "(Test|Fuzz)\\.cpp$")
korva_fuzz_component(korva_sdk_files_fuzz
  SOURCES ${KORVA_FUZZ_SDK_SOURCES}
  FUZZERS ${KORVA_SDK_DIR}/file/UnzipFuzz.cpp)
target_link_libraries(korva_sdk_files_fuzz PUBLIC korva_platform_fuzz korva_filter_fuzz
                      PkgConfig::KORVA_FUZZ_MINIZIP)

# The DNS proxy's readers of outside input: the redirected datagram (prefix
# and question name) and the configuration event. Their log and address
# checks come from the SDK.
set(KORVA_DNS_DIR ${PROJECT_SOURCE_DIR}/core_modules/dns)
korva_fuzz_component(korva_dns_fuzz
  SOURCES ${KORVA_DNS_DIR}/request_parse.cpp ${KORVA_DNS_DIR}/dns_proxy_config.cpp
  FUZZERS ${KORVA_DNS_DIR}/RequestParseFuzz.cpp ${KORVA_DNS_DIR}/DnsProxyConfigFuzz.cpp)
target_include_directories(korva_dns_fuzz PUBLIC ${KORVA_DNS_DIR})
target_link_libraries(korva_dns_fuzz PUBLIC korva_sdk_files_fuzz PkgConfig::KORVA_FUZZ_JSONCPP)
