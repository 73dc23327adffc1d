// libFuzzer target: the first TLS record a client sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proxy/client_hello.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view record(reinterpret_cast<const char*>(data), size);
  const auto name = korva::tls_proxy::parse_client_hello_sni(record);
  // A name is always bytes of the record.
  if (name && record.find(*name) == std::string_view::npos) std::abort();
  if (size >= 2) {
    korva::tls_proxy::parse_sni_extension(record.substr(2), static_cast<uint8_t>(data[0]) << 8 |
                                                                static_cast<uint8_t>(data[1]));
  }
  return 0;
}
