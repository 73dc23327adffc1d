#include "proxy/websocket/tunnel.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "proxy/log_utils.h"
#include "proxy/websocket/relay.h"

namespace korva::websocket {
namespace {

namespace asio = boost::asio;

constexpr int32_t kInfo = 1;

}  // namespace

Tunnel::Tunnel(UpstreamStream upstream, std::string leftover, TunnelRecord record,
               std::shared_ptr<FlowSink> recorder, std::shared_ptr<CallbackSlot> log, std::string tag,
               TunnelMemory::Share memory)
    : upstream_(std::move(upstream)),
      leftover_(std::move(leftover)),
      record_(std::move(record)),
      recorder_(std::move(recorder)),
      log_(std::move(log)),
      tag_(std::move(tag)),
      memory_(std::move(memory)) {}

void Tunnel::client_failed(const std::string& error) const {
  log_utils::log_error(*log_, "[" + tag_ + "] WebSocket: client upgrade failed: " + error);
}

asio::awaitable<void> Tunnel::run(std::unique_ptr<AnyStream> client, std::string client_bytes) {
  const auto executor = co_await asio::this_coro::executor;
  // Frames go on as soon as they are whole: Nagle's wait for an ACK (which
  // the peer may delay by 40 ms) would hold back the tail of each one.
  boost::system::error_code ignored;
  client->socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  upstream_.stream->socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  CapturedFrames captured(memory_);
  RelayShared shared{captured, *log_, tag_};
  RelayDirection send{"send", *client, *upstream_.stream, true};
  RelayDirection recv{"recv", *upstream_.stream, *client, false};
  // "recv" runs as a task of its own; its end moves the timer to the
  // past, which ends (or skips) the wait below. Both run on one executor.
  asio::steady_timer recv_done(executor, asio::steady_timer::time_point::max());
  bool recv_ended = false;
  asio::co_spawn(executor, relay_direction(recv, send, shared, std::move(leftover_)),
                 [&](std::exception_ptr) {
                   recv_ended = true;
                   recv_done.expires_at(asio::steady_timer::time_point::min());
                 });
  co_await relay_direction(send, recv, shared, std::move(client_bytes));
  while (!recv_ended) {
    co_await recv_done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  std::vector<WsMessage> messages = captured.copy();
  const size_t count = messages.size();
  Flow flow = flow_data::new_flow(flow_data::next_flow_id());
  flow.host = record_.host;
  flow.protocol = record_.tls ? "WSS" : "WS";
  flow.http_version = "HTTP/1.1";
  flow.response_status = 101;
  flow.request_method = "GET";
  flow.request_url = record_.target_uri;
  flow.request_headers = record_.request_headers;
  flow.response_headers = record_.response_headers;
  flow.raw_request = flow_data::truncate_body(
      record_.raw_request, recorder_ ? recorder_->max_body_size() : kDefaultRecordBodyLimit);
  flow.raw_response = "101 Switching Protocols (WebSocket tunnel closed, " + std::to_string(count) +
                      " frame(s) captured)";
  flow.ws_messages = std::move(messages);
  if (recorder_) co_await recorder_->add_flow(std::move(flow));
  log_utils::log_conn(*log_, "[" + tag_ + "] WebSocket tunnel closed, " + std::to_string(count) +
                                 " frame(s) captured",
                      kInfo);
}

}  // namespace korva::websocket
