// Strict message framing: a head whose body length could be read two ways
// never reaches the request path, and such an upstream answer is a failed
// exchange. Well-formed heads pass unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>

namespace korva::http_framing {

// Why the head's framing is ambiguous: Content-Length together with
// Transfer-Encoding, Content-Length values that differ, a transfer coding
// whose last entry is not chunked, or CR, LF or NUL inside a header.
// Nothing for a sound head.
std::optional<std::string> ambiguity(const boost::beast::http::fields& fields);

// Why a client's request head cannot be served: an ambiguity as above, a
// Transfer-Encoding in an HTTP/1.0 request, or more than one Host header.
std::optional<std::string> request_fault(const boost::beast::http::request_header<>& head);

// The body length a head declares with Content-Length; nothing without one
// or when it is not a number.
std::optional<uint64_t> declared_length(const boost::beast::http::fields& fields);

}  // namespace korva::http_framing
