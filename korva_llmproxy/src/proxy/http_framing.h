// Strict message framing: a head whose body length could be read two ways
// never reaches the request path, and such an upstream answer is a failed
// exchange. Well-formed heads pass unchanged.
#pragma once

#include <optional>
#include <string>

#include <boost/beast/http/fields.hpp>

namespace korva::http_framing {

// Why the head's framing is ambiguous: Content-Length together with
// Transfer-Encoding, Content-Length values that differ, a transfer coding
// whose last entry is not chunked, or CR, LF or NUL inside a header.
// Nothing for a sound head.
std::optional<std::string> ambiguity(const boost::beast::http::fields& fields);

}  // namespace korva::http_framing
