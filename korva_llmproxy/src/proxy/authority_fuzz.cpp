// libFuzzer target: authorities and target URLs from client requests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "proxy/upstream_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  korva::http_proxy::split_host_port(text);
  const bool valid = korva::http_proxy::is_valid_authority(text);

  korva::HttpRequest request(boost::beast::http::verb::get, "/", 11);
  request.set(boost::beast::http::field::host, text);
  const korva::CallbackSlot placeholder;
  const auto authority = korva::http_proxy::request_authority(placeholder, "m", request);
  // A valid authority in the Host header is taken as it is.
  if (valid && std::get_if<std::string>(&authority) == nullptr) std::abort();
  const korva::TargetSettings settings{false, 9011, "https://instance.test/base"};
  if (const auto* found = std::get_if<std::string>(&authority)) {
    korva::http_proxy::build_target_url(settings, *found, "/path?q");
  }
  korva::TargetUrl::parse(text);
  return 0;
}
