// The checks that keep the dashboard to the local user's browser and to
// the flows folder. Every local process, and every web page the user opens,
// can reach 127.0.0.1, so the server answers only requests addressed to
// itself (no DNS rebinding), lets only its own page read its answers, and
// saves only bare file names into one folder.
#pragma once

#include <cstdint>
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

}  // namespace korva::dashboard
