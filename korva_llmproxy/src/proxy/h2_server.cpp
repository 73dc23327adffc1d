#include "proxy/h2_server.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "proxy/ascii_text.h"
#include "proxy/h2_stream_body.h"
#include "proxy/h2_support.h"
#include "proxy/read_deadline.h"
#include "proxy/wake_signal.h"
#include "proxy/websocket.h"

namespace korva::h2_server {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

struct Stream {
  explicit Stream(const asio::any_io_executor& executor) : wake(executor), outbox(wake) {}

  HttpRequest request;
  std::string scheme;
  std::string authority;
  std::string path;
  // Body bytes arrived, room to send, or the stream closed.
  WakeSignal wake;
  h2::Inbox inbox;
  h2::Outbox outbox;
  bool closed = false;
  std::shared_ptr<Cancellation> cancel = std::make_shared<Cancellation>();
};

bool status_has_body(unsigned status) { return status >= 200 && status != 204 && status != 304; }

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(AnyStream& stream, const H2Service& service, const ClientDeadlines& deadlines)
      : stream_(stream),
        service_(service),
        deadlines_(deadlines),
        writer_wake_(stream.get_executor()),
        done_(stream.get_executor()),
        input_(64 * 1024) {}

  asio::awaitable<std::optional<std::string>> run();

 private:
  // A request's body as its stream receives it.
  class RequestBody final : public BodyReader {
   public:
    RequestBody(Connection& connection, Stream& stream, int32_t id)
        : connection_(connection), stream_(stream), id_(id) {}
    asio::awaitable<IoResult<std::string_view>> read() override;
    bool done() const override { return done_; }
    bool failed() const override { return failed_; }

   private:
    Connection& connection_;
    Stream& stream_;
    int32_t id_;
    std::string piece_;
    bool done_ = false;
    bool failed_ = false;
  };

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
  asio::awaitable<void> send_answer(Stream& stream, int32_t stream_id, ProxyAnswer& answer);
  bool submit(Stream& stream, int32_t stream_id, const HttpResponse& response, bool body);
  void reset(int32_t stream_id, uint32_t error_code);
  asio::awaitable<void> write_loop();
  // With no stream open while the connection reads, it is idle: it has the
  // idle deadline and waits among the idle connections (which may close
  // it to make room). A stream that ends makes it so during its read.
  void become_idle();
  void end_idle();

  AnyStream& stream_;
  const H2Service& service_;
  const ClientDeadlines& deadlines_;
  h2::SessionPtr session_;
  std::map<int32_t, std::shared_ptr<Stream>> streams_;
  // The streams whose task runs, by id.
  std::map<int32_t, std::shared_ptr<Cancellation>> running_;
  WakeSignal writer_wake_;
  WakeSignal done_;
  std::vector<uint8_t> input_;
  std::optional<ReadDeadline> idle_deadline_;
  std::optional<IdleConnections::Waiting> idle_wait_;
  int in_flight_ = 0;
  bool reading_ = true;
  bool writer_running_ = false;
  boost::system::error_code write_error_;
};

asio::awaitable<IoResult<std::string_view>> Connection::RequestBody::read() {
  for (;;) {
    if (done_) co_return std::string_view();
    h2::Inbox& inbox = stream_.inbox;
    if (!inbox.empty() && connection_.session_) {
      piece_ = inbox.take(connection_.session_.get(), id_);
      // The window given back goes out with the next write.
      connection_.writer_wake_.notify();
      done_ = inbox.ended && inbox.empty();
      co_return std::string_view(piece_);
    }
    if (inbox.ended) {
      done_ = true;
      co_return std::string_view();
    }
    if (inbox.failure || !connection_.session_) {
      failed_ = true;
      co_return IoError::other("request body: " + inbox.failure.value_or("connection closed"));
    }
    co_await stream_.wake.wait();
  }
}

int Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Connection*>(user);
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    self->streams_[frame->hd.stream_id] = std::make_shared<Stream>(self->stream_.get_executor());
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

int Connection::on_data(nghttp2_session* session, uint8_t, int32_t stream_id, const uint8_t* data,
                        size_t length, void* user) {
  auto* self = static_cast<Connection*>(user);
  const auto found = self->streams_.find(stream_id);
  if (found == self->streams_.end()) {
    // A refused stream's body: its window goes back at once.
    nghttp2_session_consume(session, stream_id, length);
    return 0;
  }
  found->second->inbox.add(session, stream_id, h2::text(data, length));
  found->second->wake.notify();
  return 0;
}

int Connection::on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<Connection*>(user);
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  const int32_t id = frame->hd.stream_id;
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    self->start_request(id);
  }
  const auto found = self->streams_.find(id);
  if (found != self->streams_.end() && (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
    found->second->inbox.ended = true;
    found->second->wake.notify();
  }
  return 0;
}

int Connection::on_close(nghttp2_session* session, int32_t stream_id, uint32_t error_code,
                         void* user) {
  auto* self = static_cast<Connection*>(user);
  const auto found = self->streams_.find(stream_id);
  if (found != self->streams_.end()) {
    Stream& stream = *found->second;
    stream.closed = true;
    if (!stream.inbox.ended) {
      stream.inbox.failure = std::string("stream reset: ") + nghttp2_http2_strerror(error_code);
      stream.inbox.abandon(session, stream_id);
    }
    stream.wake.notify();
    self->streams_.erase(found);
  }
  self->become_idle();
  // A stream closed while its task runs was reset, or has had its answer:
  // nothing more is sent upstream for it.
  if (const auto task = self->running_.find(stream_id); task != self->running_.end()) {
    const std::shared_ptr<Cancellation> cancel = task->second;
    self->running_.erase(task);
    cancel->cancel();
  }
  return 0;
}

void Connection::start_request(int32_t stream_id) {
  const auto found = streams_.find(stream_id);
  if (found == streams_.end()) return;
  Stream& stream = *found->second;
  // Tasks of reset streams count until they have ended.
  if (in_flight_ >= static_cast<int>(h2::kMaxConcurrentStreams)) {
    stream.inbox.abandoned = true;
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_REFUSED_STREAM);
    return;
  }
  running_[stream_id] = stream.cancel;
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
  {
    RequestBody body(*this, *stream, stream_id);
    ProxyAnswer answer = co_await service_(stream->request, body, stream->cancel);
    // What the service left of the body is not wanted: it is dropped as
    // it comes.
    if (session_) stream->inbox.abandon(session_.get(), stream_id);
    if (answer.body_failed) {
      reset(stream_id, NGHTTP2_INTERNAL_ERROR);
    } else {
      co_await send_answer(*stream, stream_id, answer);
    }
  }
  running_.erase(stream_id);
  --in_flight_;
  become_idle();
  writer_wake_.notify();
  done_.notify();
}

asio::awaitable<void> Connection::send_answer(Stream& stream, int32_t stream_id,
                                              ProxyAnswer& answer) {
  const HttpResponse& response = answer.response;
  const bool has_body = stream.request.method() != http::verb::head &&
                        status_has_body(response.result_int());
  if (!answer.body) {
    if (stream.closed || !session_) co_return;
    stream.outbox.push(response.body());
    stream.outbox.end();
    submit(stream, stream_id, response, has_body && !response.body().empty());
    co_return;
  }
  if (!has_body) {
    // A head-only answer's body ends at once: it is read first, so the
    // answer is recorded when the client has it.
    while (!answer.body->done() && !stream.closed && session_) {
      if (!(co_await answer.body->read()).ok()) break;
    }
    if (stream.closed || !session_) co_return;
    submit(stream, stream_id, response, false);
    co_return;
  }
  // The head goes out as soon as it is in; a body that fails after it is
  // a reset stream, which the client sees as a cut-off answer.
  if (stream.closed || !session_ || !submit(stream, stream_id, response, true)) co_return;
  while (!answer.body->done()) {
    while (stream.outbox.full() && !stream.closed) co_await stream.wake.wait();
    if (stream.closed || !session_) co_return;
    IoResult<std::string_view> piece = co_await answer.body->read();
    if (stream.closed || !session_) co_return;
    if (!piece.ok()) {
      // What came goes out before the reset, which would drop it.
      while (!stream.outbox.empty() && !stream.closed && session_) co_await stream.wake.wait();
      reset(stream_id, NGHTTP2_INTERNAL_ERROR);
      co_return;
    }
    stream.outbox.push(piece.value());
    if (answer.body->done()) stream.outbox.end();
    nghttp2_session_resume_data(session_.get(), stream_id);
    writer_wake_.notify();
  }
}

bool Connection::submit(Stream& stream, int32_t stream_id, const HttpResponse& response,
                        bool body) {
  h2::HeaderList headers;
  headers.add(":status", std::to_string(response.result_int()));
  for (const auto& field : response) {
    std::string name = ascii::to_lower(field.name_string());
    // Connection-specific fields have no place in HTTP/2.
    if (websocket::is_hop_by_hop(name)) continue;
    headers.add(std::move(name), std::string(field.value()));
  }
  const std::vector<nghttp2_nv> nva = headers.view();
  const nghttp2_data_provider provider = stream.outbox.provider();
  if (nghttp2_submit_response(session_.get(), stream_id, nva.data(), nva.size(),
                              body ? &provider : nullptr) != 0) {
    reset(stream_id, NGHTTP2_INTERNAL_ERROR);
    return false;
  }
  writer_wake_.notify();
  return true;
}

void Connection::reset(int32_t stream_id, uint32_t error_code) {
  if (!session_) return;
  nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, error_code);
  writer_wake_.notify();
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

void Connection::become_idle() {
  if (!reading_ || idle_wait_ || !streams_.empty() || in_flight_ != 0) return;
  idle_deadline_.emplace(stream_.socket(), deadlines_.idle);
  idle_wait_.emplace(deadlines_.idle_connections, stream_.socket());
}

void Connection::end_idle() {
  idle_wait_.reset();
  idle_deadline_.reset();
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
  const int created = h2::new_session(&session, callbacks, this, true);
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
    // With no request open, the connection has the idle deadline; past
    // it, it ends as if the client had closed it.
    become_idle();
    const bool received =
        co_await h2::receive(session, stream_, input_, read_error, protocol_error);
    if (idle_deadline_ && idle_deadline_->expired()) read_error = asio::error::eof;
    const bool made_room = idle_wait_ && idle_wait_->closed();
    end_idle();
    if (made_room) {
      // The client learns that the streams it has not opened yet are not
      // taken, and may open them on a new connection.
      nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE,
                            nghttp2_session_get_last_proc_stream_id(session), NGHTTP2_NO_ERROR,
                            nullptr, 0);
      break;
    }
    if (!received) {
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
  end_idle();
  writer_wake_.notify();
  // Nobody is left to take the answers still being made, nor to send the
  // rest of the request bodies.
  for (const auto& [id, stream] : streams_) {
    stream->closed = true;
    if (!stream->inbox.ended) stream->inbox.failure = "connection closed";
    stream->wake.notify();
  }
  for (const auto& [id, cancel] : std::map(std::move(running_))) cancel->cancel();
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

asio::awaitable<std::optional<std::string>> serve(AnyStream& stream, const H2Service& service,
                                                  const ClientDeadlines& deadlines) {
  auto connection = std::make_shared<Connection>(stream, service, deadlines);
  std::optional<std::string> failure = co_await connection->run();
  co_return failure;
}

}  // namespace korva::h2_server
