#include "proxy/header_lines.h"

#include "proxy/ascii_text.h"
#include "proxy/header_masking.h"

namespace korva::http_proxy {

namespace http = boost::beast::http;

void log_headers(const CallbackSlot& callback, const std::string& prefix,
                 const http::fields& fields, const ModulePolicy& config,
                 void (*write)(const CallbackSlot&, const std::string&)) {
  for (const auto& field : fields) {
    if (!ascii::is_text_value(field.value())) continue;
    write(callback, prefix + "  " + std::string(field.name_string()) + ": " +
                        shown_header_value(field.name_string(), field.value(),
                                           config.logging.masked_headers));
  }
}

HeaderMap header_map(const http::fields& fields, const std::vector<std::string>* masked) {
  HeaderMap map;
  for (const auto& field : fields) {
    if (!ascii::is_text_value(field.value())) continue;
    const std::string name = ascii::to_lower(field.name_string());
    map[name] =
        masked ? shown_header_value(name, field.value(), *masked) : std::string(field.value());
  }
  return map;
}

}  // namespace korva::http_proxy
