// Writing an HTTP/1.1 message whose body streams: the head, then the body
// piece by piece as its reader gives it, in chunks or as it is (when the
// head declares a length or the connection ends the body). One piece is in
// memory at a time.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>

#include "proxy/any_stream.h"
#include "proxy/body_reader.h"

namespace korva::http1_writer {

// The head as it goes on the wire, the empty line included.
template <bool isRequest, class Fields>
std::string head_text(const boost::beast::http::header<isRequest, Fields>& head) {
  std::ostringstream out;
  out << head;
  return out.str();
}

// How a write ended: a failed read of the body (`source_failed`) or a
// failed write (`error`), with its text.
struct Failure {
  bool source_failed = false;
  boost::system::error_code error;
  std::string text;
};

// Writes `head`, then `first` and the pieces of `rest` (when given) to
// the end of the body.
boost::asio::awaitable<std::optional<Failure>> write_message(AnyStream& stream,
                                                              const std::string& head,
                                                              bool chunked, std::string_view first,
                                                              BodyReader* rest);

}  // namespace korva::http1_writer
