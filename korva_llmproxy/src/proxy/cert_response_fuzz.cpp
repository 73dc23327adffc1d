// libFuzzer target: the certificate manager's answers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proxy/korva_cert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto leaf = korva::korva_cert::decode_generate_signed_cert_response(bytes);
  // Raw fields are bytes of the input.
  if (leaf && (leaf->cert_der.size() > size || leaf->key_der.size() > size)) std::abort();
  korva::korva_cert::decode_generate_root_ca_response(bytes);
  return 0;
}
