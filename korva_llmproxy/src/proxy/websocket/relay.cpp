#include "proxy/websocket/relay.h"

#include <variant>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "proxy/log_utils.h"
#include "proxy/websocket.h"

namespace korva::websocket {
namespace {

namespace asio = boost::asio;

constexpr int32_t kDebug = 0;

}  // namespace

void CapturedFrames::add(WsMessage message) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (messages_.size() < kMaxCapturedFrames) messages_.push_back(std::move(message));
}

std::vector<WsMessage> CapturedFrames::copy() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

asio::awaitable<void> relay_direction(AnyStream& in, AnyStream& out, std::string direction,
                                      std::string buffer, CapturedFrames& captured,
                                      const CallbackSlot& log, const std::string& tag) {
  boost::beast::flat_buffer pending;
  pending.commit(asio::buffer_copy(pending.prepare(buffer.size()), asio::buffer(buffer)));
  boost::system::error_code error;
  for (;;) {
    auto frame = parse_frame(kMaxFrameSize, pending);
    if (std::holds_alternative<FrameError>(frame)) co_return;
    if (std::holds_alternative<std::monostate>(frame)) {
      const size_t read = co_await in.async_read_some(
          pending.prepare(kReadChunk), asio::redirect_error(asio::use_awaitable, error));
      // A TLS peer that closes its connection without a TLS close is at
      // its end of input as well.
      if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        // Over TLS this ends the TCP send side: a TLS close would need a
        // read of its own, and the other direction has one outstanding.
        boost::system::error_code ignored;
        out.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        log_utils::log_conn(log, "[" + tag + "] WebSocket tunnel direction (" + direction + ") closed",
                            kDebug);
        co_return;
      }
      if (error) co_return;
      pending.commit(read);
      continue;
    }
    ParsedFrame& parsed = std::get<ParsedFrame>(frame);
    // Kept before it is passed on: once the other side has it, its answer
    // may come back through the other direction before this write's end.
    captured.add({direction, std::move(parsed.opcode),
                  flow_data::truncate_body(parsed.preview, kPreviewBytes), flow_data::now_millis()});
    co_await asio::async_write(out, asio::buffer(parsed.raw),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
  }
}

}  // namespace korva::websocket
