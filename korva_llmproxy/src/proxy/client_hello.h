// Reading the server name (SNI) out of a client's first TLS record. Every
// read is bounds-checked; anything malformed, cut short or continued in a
// later record gives no name.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korva::tls_proxy {

// At least a record header whose content type is 22 (handshake).
bool is_tls_handshake(std::string_view data);

// `record` starts with the record header of the client's first record.
// The first host_name entry that is valid UTF-8, exactly as sent; a later
// server_name extension is looked at when an earlier one has none.
std::optional<std::string> parse_client_hello_sni(std::string_view record);

// `data` starts at the server_name extension's data; `length` is the
// extension's length (data may be longer). Entries are bounded by `length`.
std::optional<std::string> parse_sni_extension(std::string_view data, size_t length);

}  // namespace korva::tls_proxy
