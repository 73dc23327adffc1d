#include "proxy/h2_server.h"

#include <chrono>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "proxy/ascii_text.h"
#include "proxy/h2_support.h"
#include "proxy/websocket.h"

namespace korva::h2_server {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

struct Stream {
  HttpRequest request;
  std::string scheme;
  std::string authority;
  std::string path;
  HttpResponse response;
  h2::BodySource body;
  bool closed = false;
};

// A wake-up for one waiting coroutine of the connection; all users run on
// the connection's executor, so a condition checked before waiting cannot
// change unseen.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& executor) : timer_(executor) {}
  asio::awaitable<void> wait() {
    timer_.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  void notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(AnyStream& stream, const H2Service& service)
      : stream_(stream),
        service_(service),
        writer_wake_(stream.get_executor()),
        done_(stream.get_executor()),
        input_(64 * 1024) {}

  asio::awaitable<std::optional<std::string>> run();

 private:
  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t name_length, const uint8_t* value, size_t value_length, uint8_t,
                       void* user);
  static int on_data(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                     size_t length, void* user);
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user);

  void start_request(int32_t stream_id);
  asio::awaitable<void> serve_request(std::shared_ptr<Stream> stream, int32_t stream_id);
  void submit(Stream& stream, int32_t stream_id);
  asio::awaitable<void> write_loop();

  AnyStream& stream_;
  const H2Service& service_;
  h2::SessionPtr session_;
  std::map<int32_t, std::shared_ptr<Stream>> streams_;
  Signal writer_wake_;
  Signal done_;
  std::vector<uint8_t> input_;
  int in_flight_ = 0;
  bool reading_ = true;
  bool writer_running_ = false;
  boost::system::error_code write_error_;
};

int Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    static_cast<Connection*>(user)->streams_[frame->hd.stream_id] = std::make_shared<Stream>();
  }
  return 0;
}

int Connection::on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                          size_t name_length, const uint8_t* value, size_t value_length, uint8_t,
                          void* user) {
  auto* self = static_cast<Connection*>(user);
  const auto found = self->streams_.find(frame->hd.stream_id);
  if (found == self->streams_.end() || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  Stream& stream = *found->second;
  const std::string_view key = h2::text(name, name_length);
  const std::string_view field = h2::text(value, value_length);
  if (key == ":method") {
    stream.request.method_string(field);
  } else if (key == ":scheme") {
    stream.scheme = field;
  } else if (key == ":authority") {
    stream.authority = field;
  } else if (key == ":path") {
    stream.path = field;
  } else if (!key.empty() && key[0] != ':') {
    stream.request.insert(key, field);
  }
  return 0;
}

int Connection::on_data(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                        size_t length, void* user) {
  auto* self = static_cast<Connection*>(user);
  const auto found = self->streams_.find(stream_id);
  if (found != self->streams_.end()) found->second->request.body().append(h2::text(data, length));
  return 0;
}

int Connection::on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  const bool request_end = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                           (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
  if (request_end) static_cast<Connection*>(user)->start_request(frame->hd.stream_id);
  return 0;
}

int Connection::on_close(nghttp2_session*, int32_t stream_id, uint32_t, void* user) {
  auto* self = static_cast<Connection*>(user);
  const auto found = self->streams_.find(stream_id);
  if (found != self->streams_.end()) {
    found->second->closed = true;
    self->streams_.erase(found);
  }
  return 0;
}

void Connection::start_request(int32_t stream_id) {
  const auto found = streams_.find(stream_id);
  if (found == streams_.end()) return;
  Stream& stream = *found->second;
  HttpRequest& request = stream.request;
  request.version(20);
  request.target(stream.authority.empty() ? stream.path
                                          : (stream.scheme.empty() ? "http" : stream.scheme) +
                                                "://" + stream.authority + stream.path);
  ++in_flight_;
  asio::co_spawn(stream_.get_executor(), serve_request(found->second, stream_id), asio::detached);
}

asio::awaitable<void> Connection::serve_request(std::shared_ptr<Stream> stream, int32_t stream_id) {
  // Keeps the connection's state alive however the connection ends.
  std::shared_ptr<Connection> self = shared_from_this();
  stream->response = co_await service_(stream->request);
  if (!stream->closed && session_) submit(*stream, stream_id);
  --in_flight_;
  writer_wake_.notify();
  done_.notify();
}

void Connection::submit(Stream& stream, int32_t stream_id) {
  const HttpResponse& response = stream.response;
  h2::HeaderList headers;
  headers.add(":status", std::to_string(response.result_int()));
  for (const auto& field : response) {
    std::string name = ascii::to_lower(field.name_string());
    // Connection-specific fields have no place in HTTP/2.
    if (websocket::is_hop_by_hop(name)) continue;
    headers.add(std::move(name), std::string(field.value()));
  }
  const std::vector<nghttp2_nv> nva = headers.view();
  const bool body = !response.body().empty() && stream.request.method() != http::verb::head;
  stream.body = h2::BodySource{&response.body()};
  const nghttp2_data_provider provider = h2::body_provider(stream.body);
  if (nghttp2_submit_response(session_.get(), stream_id, nva.data(), nva.size(),
                              body ? &provider : nullptr) != 0) {
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
  }
}

asio::awaitable<void> Connection::write_loop() {
  std::shared_ptr<Connection> self = shared_from_this();
  while (!write_error_) {
    if (!co_await h2::flush(session_.get(), stream_, write_error_)) break;
    if (!reading_ && in_flight_ == 0) break;
    co_await writer_wake_.wait();
  }
  writer_running_ = false;
  done_.notify();
}

asio::awaitable<std::optional<std::string>> Connection::run() {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
  nghttp2_session* session = nullptr;
  const int created = nghttp2_session_server_new(&session, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) co_return std::string("HTTP/2 session: ") + nghttp2_strerror(created);
  session_.reset(session);
  if (h2::submit_settings(session) != 0) co_return std::string("HTTP/2 settings failed");

  writer_running_ = true;
  asio::co_spawn(stream_.get_executor(), write_loop(), asio::detached);
  std::optional<std::string> failure;
  boost::system::error_code read_error;
  std::string protocol_error;
  while (!write_error_) {
    if (!co_await h2::receive(session, stream_, input_, read_error, protocol_error)) {
      if (!protocol_error.empty()) {
        failure = protocol_error;
      } else if (read_error != asio::error::eof && read_error != asio::error::connection_reset) {
        failure = read_error.message();
      }
      break;
    }
    writer_wake_.notify();
    if (!nghttp2_session_want_read(session) && !nghttp2_session_want_write(session)) break;
  }
  reading_ = false;
  writer_wake_.notify();
  while (writer_running_ || in_flight_ > 0) co_await done_.wait();
  // Request tasks still holding the connection see no session any more.
  session_.reset();
  streams_.clear();
  if (!failure && write_error_ && write_error_ != asio::error::broken_pipe &&
      write_error_ != asio::error::connection_reset) {
    failure = write_error_.message();
  }
  co_return failure;
}

}  // namespace

asio::awaitable<std::optional<std::string>> serve(AnyStream& stream, const H2Service& service) {
  auto connection = std::make_shared<Connection>(stream, service);
  std::optional<std::string> failure = co_await connection->run();
  co_return failure;
}

}  // namespace korva::h2_server
