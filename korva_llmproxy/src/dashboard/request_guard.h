// The checks that keep the dashboard to its administrator and to the flows
// folder. Every local process, and every web page the user opens, can reach
// 127.0.0.1, so the server answers only requests addressed to itself (no
// DNS rebinding) that carry its access token (access_token.h), lets only
// its own page read its answers, and saves only bare file names into one
// folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korva::dashboard {

// `host` (a Host header) is 127.0.0.1, localhost or [::1] with `port`; the
// port may be left out only when it is 80.
bool is_own_host(std::string_view host, uint16_t port);
// `origin` is http://127.0.0.1:<port> or http://localhost:<port>.
bool is_own_origin(std::string_view origin, uint16_t port);
// The media type of `content_type` is application/json (parameters allowed).
bool is_json_content_type(std::string_view content_type);
// Empty when `name` is a bare file name (letters, digits, ".", "_", "-";
// no leading dot; 1 to 255 bytes); else why it is refused.
std::string file_name_error(std::string_view name);

// The credential of an `Authorization: Bearer <credential>` value (scheme
// without regard to case); empty for any other value.
std::string_view bearer_credential(std::string_view authorization);
// The value of cookie `name` in a Cookie header's `cookies`; empty when
// missing.
std::string_view cookie_value(std::string_view cookies, std::string_view name);
// The raw value of the first query parameter `name` of a request target;
// nothing when missing.
std::optional<std::string_view> query_value(std::string_view target, std::string_view name);

}  // namespace korva::dashboard
