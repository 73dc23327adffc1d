#include "proxy/websocket/relay.h"

#include <openssl/rand.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "proxy/log_utils.h"

namespace korva::websocket {
namespace {

namespace asio = boost::asio;

constexpr int32_t kDebug = 0;

// The other side of the offender gets nothing more; the offender gets the
// close frame first when `other` (which writes to it) stands between frames.
asio::awaitable<void> end_on_protocol_error(RelayDirection& self, RelayDirection& other,
                                            RelayShared& shared, const FrameError& error) {
  shared.failed = true;
  log_utils::log_error(shared.log, "[" + shared.tag + "] WebSocket protocol error (" + self.name +
                                       "): " + error.message + ", closing the tunnel with 1002");
  boost::system::error_code ignored;
  if (!other.writing && other.scanner.at_frame_boundary()) {
    const std::string close = protocol_error_close(!self.from_client);
    co_await asio::async_write(self.in, asio::buffer(close),
                               asio::redirect_error(asio::use_awaitable, ignored));
  }
  self.in.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  self.out.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

}  // namespace

std::optional<size_t> CapturedFrames::begin(std::string direction, std::string opcode) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (messages_.size() >= kMaxCapturedFrames || !memory_.grow(kCapturedFrameBytes)) {
    return std::nullopt;
  }
  messages_.push_back({std::move(direction), std::move(opcode), "", flow_data::now_millis()});
  return messages_.size() - 1;
}

void CapturedFrames::set_payload(size_t place, std::string payload) {
  const std::lock_guard<std::mutex> lock(mutex_);
  messages_.at(place).payload = std::move(payload);
}

std::vector<WsMessage> CapturedFrames::copy() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::string protocol_error_close(bool to_upstream) {
  const std::string code = "\x03\xEA";
  if (!to_upstream) return "\x88\x02" + code;
  unsigned char key[4] = {0, 0, 0, 0};
  RAND_bytes(key, sizeof(key));
  std::string frame = "\x88\x82";
  frame.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < code.size(); ++i) frame += static_cast<char>(code[i] ^ key[i % 4]);
  return frame;
}

asio::awaitable<void> relay_direction(RelayDirection& self, RelayDirection& other,
                                      RelayShared& shared, std::string buffer) {
  std::vector<char> chunk(kReadChunk);
  std::string forward;
  // Kept before it is passed on: once the other side has it, its answer
  // may come back through the other direction before this write's end.
  const FrameEvents capture{
      [&](std::string_view opcode) {
        self.captured = shared.captured.begin(self.name, std::string(opcode));
      },
      [&](std::string preview) {
        if (self.captured) {
          shared.captured.set_payload(*self.captured,
                                      flow_data::truncate_body(preview, kPreviewBytes));
        }
      }};
  boost::system::error_code error;
  std::string_view data = buffer;
  for (;;) {
    if (data.empty()) {
      const size_t read = co_await self.in.async_read_some(
          asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
      if (shared.failed) co_return;
      // A TLS peer that closes its connection without a TLS close is at
      // its end of input as well.
      if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        // Over TLS this ends the TCP send side: a TLS close would need a
        // read of its own, and the other direction has one outstanding.
        boost::system::error_code ignored;
        self.out.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        log_utils::log_conn(shared.log,
                            "[" + shared.tag + "] WebSocket tunnel direction (" + self.name +
                                ") closed",
                            kDebug);
        co_return;
      }
      if (error) co_return;
      data = std::string_view(chunk.data(), read);
    }
    forward.clear();
    const std::optional<FrameError> failure = self.scanner.scan(data, forward, capture);
    data = {};
    if (!buffer.empty()) std::string().swap(buffer);
    if (!forward.empty()) {
      self.writing = true;
      co_await asio::async_write(self.out, asio::buffer(forward),
                                 asio::redirect_error(asio::use_awaitable, error));
      self.writing = false;
      if (error || shared.failed) co_return;
    }
    if (failure) {
      co_await end_on_protocol_error(self, other, shared, *failure);
      co_return;
    }
  }
}

}  // namespace korva::websocket
