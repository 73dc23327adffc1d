// Small pieces both HTTP/2 sides share: header fields for nghttp2, the
// session's owning pointer, and writing out whatever the session has to
// send.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <nghttp2/nghttp2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "proxy/any_stream.h"

namespace korva::h2 {

// nghttp2's name, value and data bytes as text.
inline std::string_view text(const uint8_t* data, size_t length) {
  return {reinterpret_cast<const char*>(data), length};
}

struct SessionDelete {
  void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
using SessionPtr = std::unique_ptr<nghttp2_session, SessionDelete>;

// Names and values that stay alive while nghttp2 copies them on submit.
class HeaderList {
 public:
  void add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
  }
  std::vector<nghttp2_nv> view() const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Window sizes both sides announce: what a peer may send ahead of the
// reader of a stream, and of all streams of the connection (the most
// bytes the proxy holds for them). The window opens again as the reader
// takes half of it, so a body streams with no pause for window updates.
constexpr int32_t kStreamWindow = 4 * 1024 * 1024;
constexpr int32_t kConnectionWindow = 16 * 1024 * 1024;

// The streams a peer may have open at once (SETTINGS_MAX_CONCURRENT_STREAMS);
// the server also lets no more requests than this be in flight upstream.
constexpr uint32_t kMaxConcurrentStreams = 100;

// Submits the SETTINGS frame with the stream limit and window and widens
// the connection window.
int submit_settings(nghttp2_session* session);

// Writes everything the session wants to send; false with `error` set when
// a write fails or the session fails.
boost::asio::awaitable<bool> flush(nghttp2_session* session, AnyStream& stream,
                                   boost::system::error_code& error);

// Reads once and feeds the bytes to the session; false on a read error
// (`error` set) or a protocol error of the peer (`protocol_error` set).
boost::asio::awaitable<bool> receive(nghttp2_session* session, AnyStream& stream,
                                     std::vector<uint8_t>& buffer, boost::system::error_code& error,
                                     std::string& protocol_error);

}  // namespace korva::h2
