#include "proxy/h2_upstream_session.h"

#include <algorithm>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "proxy/ascii_text.h"
#include "proxy/h2_stream_body.h"
#include "proxy/websocket.h"

namespace korva {

namespace asio = boost::asio;

struct H2UpstreamSession::Stream {
  explicit Stream(const asio::any_io_executor& executor) : wake(executor), outbox(wake) {}

  int32_t id = -1;
  // The head or body bytes arrived, room to send, or the stream closed.
  WakeSignal wake;
  h2::Outbox outbox;
  h2::Inbox inbox;
  HttpResponse response;
  bool has_status = false;
  bool head_done = false;
  bool in_trailers = false;
  bool closed = false;
  // Closed by a GOAWAY whose last stream is below this one.
  bool unprocessed = false;
  uint32_t error_code = NGHTTP2_NO_ERROR;
};

H2UpstreamSession::H2UpstreamSession(asio::any_io_executor executor, std::chrono::seconds idle)
    : executor_(std::move(executor)),
      idle_(idle),
      ready_(executor_),
      writer_wake_(executor_),
      idle_timer_(executor_),
      input_(64 * 1024) {}

void H2UpstreamSession::start(Connect connect) {
  asio::co_spawn(executor_, run(std::move(connect)), asio::detached);
}

bool H2UpstreamSession::try_reserve() {
  int reserved = reserved_.load();
  while (usable_ && reserved < limit_.load()) {
    if (reserved_.compare_exchange_weak(reserved, reserved + 1)) return true;
  }
  return false;
}

void H2UpstreamSession::release() {
  --reserved_;
  if (streams_.empty()) arm_idle();
}

void H2UpstreamSession::close() {
  usable_ = false;
  asio::post(executor_, [self = shared_from_this()] {
    self->closing_ = true;
    if (self->stream_) self->stream_->close();
  });
}

void H2UpstreamSession::reset(std::shared_ptr<Stream> stream) {
  asio::post(executor_, [self = shared_from_this(), stream = std::move(stream)] {
    if (!self->session_ || stream->id < 0) return;
    if (!stream->closed) {
      nghttp2_submit_rst_stream(self->session_.get(), NGHTTP2_FLAG_NONE, stream->id,
                                NGHTTP2_CANCEL);
    }
    stream->inbox.abandon(self->session_.get(), stream->id);
    self->writer_wake_.notify();
  });
}

void H2UpstreamSession::arm_idle() {
  if (idle_.count() == 0 || state_ != State::kReady) return;
  idle_timer_.expires_after(idle_);
  idle_timer_.async_wait([weak = weak_from_this()](boost::system::error_code error) {
    std::shared_ptr<H2UpstreamSession> self = weak.lock();
    if (error || !self || !self->streams_.empty() || self->reserved_ > 0) return;
    self->usable_ = false;
    if (self->stream_) self->stream_->close();
  });
}

std::shared_ptr<H2UpstreamSession::Stream> H2UpstreamSession::find(int32_t stream_id) const {
  const auto found = streams_.find(stream_id);
  return found == streams_.end() ? nullptr : found->second;
}

bool H2UpstreamSession::set_up_session() {
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame);
  nghttp2_session* session = nullptr;
  const int created = h2::new_session(&session, callbacks, this, false);
  nghttp2_session_callbacks_del(callbacks);
  if (created != 0) return false;
  session_.reset(session);
  return h2::submit_settings(session) == 0;
}

asio::awaitable<void> H2UpstreamSession::run(Connect connect) {
  std::shared_ptr<H2UpstreamSession> self = shared_from_this();
  IoResult<AnyStream> connected = co_await connect();
  const bool h2 = connected.ok() && connected.value().speaks_h2();
  if (!connected.ok() || closing_ || (h2 && !set_up_session())) {
    state_ = connected.ok() && closing_ ? State::kClosed : State::kFailed;
    failure_ = connected.ok() ? "HTTP/2 session could not be set up" : connected.error().message;
    usable_ = false;
    ready_.notify();
    co_return;
  }
  stream_.emplace(std::move(connected.value()));
  if (!stream_->speaks_h2()) {
    state_ = State::kHttp1;
    usable_ = false;
    ready_.notify();
    co_return;
  }
  state_ = State::kReady;
  ready_.notify();
  writing_ = true;
  asio::co_spawn(executor_, write_loop(), asio::detached);
  if (streams_.empty() && reserved_ == 0) arm_idle();

  boost::system::error_code error;
  std::string protocol_error;
  for (;;) {
    if (!co_await h2::receive(session_.get(), *stream_, input_, error, protocol_error)) break;
    writer_wake_.notify();
    if (!nghttp2_session_want_read(session_.get()) && !nghttp2_session_want_write(session_.get())) {
      break;
    }
  }
  end_all(!protocol_error.empty() ? "HTTP/2 error: " + protocol_error
          : error                 ? "HTTP/2 exchange failed: " + error.message()
                                  : "HTTP/2 connection ended");
  while (writing_) co_await ready_.wait();
}

void H2UpstreamSession::end_all(const std::string& why) {
  state_ = State::kClosed;
  usable_ = false;
  idle_timer_.cancel();
  if (stream_) stream_->close();
  for (const auto& [id, stream] : std::map(std::move(streams_))) {
    stream->closed = true;
    if (!stream->inbox.ended) stream->inbox.failure = why;
    stream->wake.notify();
    release();
  }
  writer_wake_.notify();
}

asio::awaitable<void> H2UpstreamSession::write_loop() {
  std::shared_ptr<H2UpstreamSession> self = shared_from_this();
  boost::system::error_code error;
  while (state_ == State::kReady) {
    if (!co_await h2::flush(session_.get(), *stream_, error)) {
      stream_->close();
      break;
    }
    if (state_ != State::kReady) break;
    co_await writer_wake_.wait();
  }
  writing_ = false;
  ready_.notify();
}

asio::awaitable<H2UpstreamSession::Opened> H2UpstreamSession::open(const UpstreamRequest& request) {
  while (state_ == State::kConnecting) co_await ready_.wait();
  if (state_ != State::kReady || !usable_) {
    release();
    const Outcome outcome = state_ == State::kHttp1    ? Outcome::kHttp1
                            : state_ == State::kFailed ? Outcome::kFailed
                                                       : Outcome::kRetry;
    Opened opened{outcome, nullptr, failure_, std::nullopt};
    if (state_ == State::kHttp1) opened.http1_connection = std::exchange(stream_, std::nullopt);
    co_return opened;
  }
  const HttpRequest& message = request.message;
  h2::HeaderList headers;
  headers.add(":method", std::string(message.method_string()));
  headers.add(":scheme", request.url.scheme);
  headers.add(":authority", request.url.authority());
  headers.add(":path", request.url.path_and_query);
  for (const auto& field : message) {
    std::string name = ascii::to_lower(field.name_string());
    // Connection-specific fields have no place in HTTP/2.
    if (name == "host" || websocket::is_hop_by_hop(name)) continue;
    headers.add(std::move(name), std::string(field.value()));
  }
  const std::vector<nghttp2_nv> nva = headers.view();
  auto stream = std::make_shared<Stream>(executor_);
  stream->outbox.push(message.body());
  if (request.body_whole) stream->outbox.end();
  const bool body = !request.body_whole || !message.body().empty();
  const nghttp2_data_provider provider = stream->outbox.provider();
  const int32_t id = nghttp2_submit_request(session_.get(), nullptr, nva.data(), nva.size(),
                                            body ? &provider : nullptr, nullptr);
  if (id < 0) {
    release();
    co_return Opened{Outcome::kFailed, nullptr,
                     std::string("HTTP/2 request not accepted: ") + nghttp2_strerror(id),
                     std::nullopt};
  }
  stream->id = id;
  streams_[id] = stream;
  idle_timer_.cancel();
  writer_wake_.notify();
  co_return Opened{Outcome::kOpen, std::move(stream), {}, std::nullopt};
}

asio::awaitable<bool> H2UpstreamSession::push(std::shared_ptr<Stream> stream, std::string bytes,
                                              bool last) {
  if (stream->closed) co_return false;
  stream->outbox.push(bytes);
  if (last) stream->outbox.end();
  nghttp2_session_resume_data(session_.get(), stream->id);
  writer_wake_.notify();
  while (stream->outbox.full() && !stream->closed) co_await stream->wake.wait();
  co_return !stream->closed;
}

asio::awaitable<H2UpstreamSession::Head> H2UpstreamSession::head(std::shared_ptr<Stream> stream) {
  while (!stream->head_done && !stream->closed) co_await stream->wake.wait();
  if (stream->head_done) co_return Head{std::move(stream->response), {}};
  if (stream->unprocessed) {
    co_return Head{std::nullopt,
                   "upstream sent GOAWAY (last_stream_id " + std::to_string(*goaway_last_) +
                       ") before processing stream " + std::to_string(stream->id),
                   true};
  }
  if (stream->inbox.failure && stream->error_code == NGHTTP2_NO_ERROR) {
    co_return Head{std::nullopt, *stream->inbox.failure};
  }
  co_return Head{std::nullopt, std::string("HTTP/2 stream reset: ") +
                                   nghttp2_http2_strerror(stream->error_code)};
}

asio::awaitable<H2UpstreamSession::Piece> H2UpstreamSession::take(std::shared_ptr<Stream> stream) {
  while (!stream->inbox.ready()) co_await stream->wake.wait();
  Piece piece;
  piece.data = stream->inbox.take(session_.get(), stream->id);
  // The window given back goes out with the next write.
  if (!piece.data.empty()) writer_wake_.notify();
  piece.ended = stream->inbox.ended && stream->inbox.empty();
  if (piece.data.empty() && !piece.ended) piece.error = stream->inbox.failure;
  co_return piece;
}

int H2UpstreamSession::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* self = static_cast<H2UpstreamSession*>(user);
  if (const std::shared_ptr<Stream> stream = self->find(frame->hd.stream_id)) {
    stream->in_trailers = stream->has_status;
  }
  return 0;
}

int H2UpstreamSession::on_header(nghttp2_session*, const nghttp2_frame* frame,
                                 const uint8_t* name, size_t name_length, const uint8_t* value,
                                 size_t value_length, uint8_t, void* user) {
  auto* self = static_cast<H2UpstreamSession*>(user);
  const std::shared_ptr<Stream> stream = self->find(frame->hd.stream_id);
  if (!stream || stream->in_trailers) return 0;
  const std::string_view key = h2::text(name, name_length);
  const std::string_view field = h2::text(value, value_length);
  if (key == ":status") {
    unsigned status = 0;
    for (char digit : field) status = status * 10 + static_cast<unsigned>(digit - '0');
    // An interim (1xx) head is skipped whole: the final one follows.
    if (status < 200) return 0;
    stream->response.result(status);
    stream->has_status = true;
  } else if (stream->has_status && !key.empty() && key[0] != ':') {
    stream->response.insert(key, field);
  }
  return 0;
}

int H2UpstreamSession::on_data(nghttp2_session* session, uint8_t, int32_t stream_id,
                               const uint8_t* data, size_t length, void* user) {
  auto* self = static_cast<H2UpstreamSession*>(user);
  const std::shared_ptr<Stream> stream = self->find(stream_id);
  if (!stream) {
    nghttp2_session_consume(session, stream_id, length);
    return 0;
  }
  stream->inbox.add(session, stream_id, h2::text(data, length));
  stream->wake.notify();
  return 0;
}

int H2UpstreamSession::on_frame(nghttp2_session* session, const nghttp2_frame* frame,
                                void* user) {
  auto* self = static_cast<H2UpstreamSession*>(user);
  if (frame->hd.type == NGHTTP2_GOAWAY) {
    self->usable_ = false;
    const int32_t last = frame->goaway.last_stream_id;
    self->goaway_last_ = self->goaway_last_ ? std::min(*self->goaway_last_, last) : last;
    for (const auto& [id, stream] : self->streams_) {
      if (id > last) stream->unprocessed = true;
    }
    return 0;
  }
  if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
    const uint32_t limit =
        nghttp2_session_get_remote_settings(session, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
    self->limit_ = static_cast<int>(std::min<uint32_t>(limit, h2::kMaxConcurrentStreams * 10));
    return 0;
  }
  if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
  const std::shared_ptr<Stream> stream = self->find(frame->hd.stream_id);
  if (!stream) return 0;
  if (frame->hd.type == NGHTTP2_HEADERS && stream->has_status && !stream->head_done) {
    stream->head_done = true;
    stream->response.version(20);
  }
  if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) stream->inbox.ended = true;
  stream->wake.notify();
  return 0;
}

int H2UpstreamSession::on_close(nghttp2_session* session, int32_t stream_id, uint32_t error_code,
                                void* user) {
  auto* self = static_cast<H2UpstreamSession*>(user);
  const auto found = self->streams_.find(stream_id);
  if (found == self->streams_.end()) return 0;
  Stream& stream = *found->second;
  stream.closed = true;
  stream.error_code = error_code;
  if (self->goaway_last_ && stream_id > *self->goaway_last_) stream.unprocessed = true;
  if (!stream.inbox.ended) {
    stream.inbox.failure =
        std::string("HTTP/2 stream reset: ") + nghttp2_http2_strerror(error_code);
    stream.inbox.abandon(session, stream_id);
  }
  stream.wake.notify();
  self->streams_.erase(found);
  self->release();
  return 0;
}

}  // namespace korva
