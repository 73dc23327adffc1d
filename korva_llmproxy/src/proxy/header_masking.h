// Masking of the values that carry credentials, for recorded flows and log
// lines alike: header values, and the values of a URL's query parameters.
//
// A name is a credential's when it is one of the policy's names
// (logging.masked_headers) or holds one of the credential words below, both
// compared without regard to ASCII case. A masked value is replaced whole by
// kMaskedValue: nothing of it stays.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korva {

inline constexpr std::string_view kMaskedValue = "***";
// A header or query parameter whose name holds one of these is masked
// whatever the policy lists (x-goog-api-key, x-auth-token, session-id, ...).
inline constexpr std::string_view kCredentialWords[] = {"auth",   "key",     "token",   "secret",
                                                        "cookie", "session", "password"};

bool is_masked_header(std::string_view name, const std::vector<std::string>& masked_names);
// `value`, or kMaskedValue for a masked header; of a header whose value is
// a URL (Referer, Location, Content-Location), that URL as shown_url shows
// it.
std::string shown_header_value(std::string_view name, std::string_view value,
                               const std::vector<std::string>& masked_names);
// `url` (a full URL or a request target) with the value of each query
// parameter whose name, percent-decoded, is a credential's replaced by
// kMaskedValue; the rest as it stands.
std::string shown_url(std::string_view url, const std::vector<std::string>& masked_names);

}  // namespace korva
