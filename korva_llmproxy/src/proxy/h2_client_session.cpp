#include "proxy/h2_client_session.h"

#include <string_view>

#include "proxy/ascii_text.h"

namespace korva {

namespace asio = boost::asio;

H2ClientSession::H2ClientSession() : input_(64 * 1024) {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
  nghttp2_session* session = nullptr;
  failed_ = nghttp2_session_client_new(&session, callbacks, this) != 0;
  nghttp2_session_callbacks_del(callbacks);
  session_.reset(session);
  if (!failed_) failed_ = h2::submit_settings(session) != 0;
}

bool H2ClientSession::reusable() const {
  return !failed_ && !goaway_ && nghttp2_session_want_read(session_.get()) != 0;
}

asio::awaitable<IoResult<HttpResponse>> H2ClientSession::exchange(AnyStream& stream,
                                                                  const UpstreamRequest& request) {
  if (failed_) co_return IoError::other("HTTP/2 session could not be set up");
  const HttpRequest& message = request.message;
  h2::HeaderList headers;
  headers.add(":method", std::string(message.method_string()));
  headers.add(":scheme", request.url.scheme);
  headers.add(":authority", request.url.authority());
  headers.add(":path", request.url.path_and_query);
  for (const auto& field : message) {
    std::string name = ascii::to_lower(field.name_string());
    if (name == "host") continue;
    headers.add(std::move(name), std::string(field.value()));
  }
  const std::vector<nghttp2_nv> nva = headers.view();
  h2::BodySource body{&message.body()};
  const nghttp2_data_provider provider = h2::body_provider(body);
  current_ = Exchange{};
  current_.stream_id =
      nghttp2_submit_request(session_.get(), nullptr, nva.data(), nva.size(),
                             message.body().empty() ? nullptr : &provider, nullptr);
  if (current_.stream_id < 0) {
    co_return IoError::invalid_data(std::string("HTTP/2 request not accepted: ") +
                                    nghttp2_strerror(current_.stream_id));
  }

  boost::system::error_code error;
  std::string protocol_error;
  while (!current_.closed) {
    if (!co_await h2::flush(session_.get(), stream, error)) break;
    if (current_.closed) break;
    if (!co_await h2::receive(session_.get(), stream, input_, error, protocol_error)) break;
  }
  if (!current_.closed) {
    failed_ = true;
    if (!protocol_error.empty()) co_return IoError::invalid_data("HTTP/2 error: " + protocol_error);
    co_return IoError{error, "HTTP/2 exchange failed: " + error.message()};
  }
  if (current_.error_code != NGHTTP2_NO_ERROR || !current_.has_status) {
    co_return IoError::invalid_data(std::string("HTTP/2 stream reset: ") +
                                    nghttp2_http2_strerror(current_.error_code));
  }
  current_.response.version(20);
  co_return std::move(current_.response);
}

int H2ClientSession::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<H2ClientSession*>(user);
  if (frame->hd.stream_id == self->current_.stream_id) {
    self->current_.in_trailers = self->current_.has_status;
  }
  return 0;
}

int H2ClientSession::on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                               size_t name_length, const uint8_t* value, size_t value_length,
                               uint8_t, void* user) {
  auto* self = static_cast<H2ClientSession*>(user);
  Exchange& current = self->current_;
  if (frame->hd.stream_id != current.stream_id || current.in_trailers) return 0;
  const std::string_view key = h2::text(name, name_length);
  const std::string_view field = h2::text(value, value_length);
  if (key == ":status") {
    unsigned status = 0;
    for (char digit : field) status = status * 10 + static_cast<unsigned>(digit - '0');
    // An interim (1xx) head is skipped whole: the final one follows.
    if (status < 200) return 0;
    current.response.result(status);
    current.has_status = true;
  } else if (current.has_status && !key.empty() && key[0] != ':') {
    current.response.insert(key, field);
  }
  return 0;
}

int H2ClientSession::on_data(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                             size_t length, void* user) {
  auto* self = static_cast<H2ClientSession*>(user);
  if (stream_id == self->current_.stream_id) {
    self->current_.response.body().append(h2::text(data, length));
  }
  return 0;
}

int H2ClientSession::on_close(nghttp2_session*, int32_t stream_id, uint32_t error_code,
                              void* user) {
  auto* self = static_cast<H2ClientSession*>(user);
  if (stream_id == self->current_.stream_id) {
    self->current_.closed = true;
    self->current_.error_code = error_code;
  }
  return 0;
}

int H2ClientSession::on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  if (frame->hd.type == NGHTTP2_GOAWAY) static_cast<H2ClientSession*>(user)->goaway_ = true;
  return 0;
}

}  // namespace korva
