// Writing the forwarding's answer to an HTTP/1.1 client, and reading past
// what the answer left of the request body.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstddef>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "proxy/any_stream.h"
#include "proxy/request_forwarding.h"

namespace korva::http_proxy {

// Reads past up to kSkipLimit bytes of a body the answer did not need, so
// the connection can go on when the body ends there.
constexpr size_t kSkipLimit = 1024 * 1024;
boost::asio::awaitable<void> skip_body(BodyReader& body);

// Writes the answer, header names in title case: a whole one as it is, a
// streamed one head first, as soon as it is in, with its body in chunks
// or, to an HTTP/1.0 client, up to the connection's end (`keep_alive` then
// turns false), unless the upstream gave its length. A body that fails
// once the head has gone is cut off: the error is given and the
// connection is to end without the body's end. The error, if any.
boost::asio::awaitable<std::optional<std::string>> send_answer(AnyStream& stream,
                                                               ProxyAnswer& answer,
                                                               bool& keep_alive, bool head_request,
                                                               unsigned client_version);

}  // namespace korva::http_proxy
