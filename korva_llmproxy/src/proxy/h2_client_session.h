// The HTTP/2 side of an upstream connection whose server agreed on "h2":
// an nghttp2 client session driven by our own reads and writes. Requests
// go one at a time; the session stays open between them, so a pooled
// connection carries many requests.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "proxy/any_stream.h"
#include "proxy/h2_support.h"
#include "proxy/io_result.h"
#include "proxy/upstream_request.h"

namespace korva {

class H2ClientSession {
 public:
  H2ClientSession();
  H2ClientSession(const H2ClientSession&) = delete;
  H2ClientSession& operator=(const H2ClientSession&) = delete;

  // Sends the request and reads its whole response.
  boost::asio::awaitable<IoResult<HttpResponse>> exchange(AnyStream& stream,
                                                          const UpstreamRequest& request);
  // False once the server said GOAWAY or the session failed.
  bool reusable() const;

 private:
  struct Exchange {
    int32_t stream_id = -1;
    HttpResponse response;
    bool has_status = false;
    bool in_trailers = false;
    bool closed = false;
    uint32_t error_code = 0;
  };

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t name_length, const uint8_t* value, size_t value_length, uint8_t,
                       void* user);
  static int on_data(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                     size_t length, void* user);
  static int on_close(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user);
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user);

  h2::SessionPtr session_;
  Exchange current_;
  bool failed_ = false;
  bool goaway_ = false;
  std::vector<uint8_t> input_;
};

}  // namespace korva
