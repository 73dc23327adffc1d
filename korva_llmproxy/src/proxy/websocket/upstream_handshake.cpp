#include "proxy/websocket/upstream_handshake.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "proxy/ascii_text.h"
#include "proxy/upstream_tls.h"

namespace korva::websocket {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

std::optional<uint64_t> content_length(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (!ascii::iequals(name, "content-length")) continue;
    uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
    return length;
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<IoResult<UpstreamStream>> connect_upstream(
    const UpstreamConnector& connector, const TargetUrl& target,
    std::shared_ptr<asio::ssl::context> tls) {
  IoResult<tcp::socket> socket = co_await connector.connect(target);
  if (!socket.ok()) co_return socket.error();
  if (target.scheme != "https") {
    co_return UpstreamStream{nullptr, std::make_unique<AnyStream>(
                                          std::make_unique<tcp::socket>(std::move(socket.value())))};
  }
  if (!tls) co_return IoError::other("no TLS configuration for " + target.host);
  IoResult<std::unique_ptr<TlsStream>> stream = co_await upstream_tls::handshake(
      std::move(socket.value()), tls->native_handle(), target.host, target.effective_port());
  if (!stream.ok()) co_return stream.error();
  co_return UpstreamStream{std::move(tls), std::make_unique<AnyStream>(std::move(stream.value()))};
}

asio::awaitable<IoResult<HeadRead>> read_response_head(AnyStream& stream) {
  std::string buffer;
  // Buffers live on the heap: a coroutine frame stays small.
  std::vector<char> chunk(kHeadReadChunk);
  for (;;) {
    if (std::optional<ResponseHead> head = parse_response_head(buffer)) {
      std::string leftover = buffer.substr(head->length);
      co_return HeadRead{std::move(*head), std::move(leftover)};
    }
    if (buffer.size() > kMaxResponseHead) co_return IoError::invalid_data("response head too large");
    boost::system::error_code error;
    const size_t read = co_await stream.async_read_some(
        asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof) {
      co_return IoError{std::make_error_code(std::errc::connection_aborted),
                        "connection closed before response head"};
    }
    if (error) co_return IoError{error, error.message()};
    buffer.append(chunk.data(), read);
  }
}

asio::awaitable<IoResult<std::string>> read_response_body(AnyStream& stream,
                                                          const HeaderList& headers,
                                                          std::string leftover) {
  std::string body = std::move(leftover);
  const std::optional<uint64_t> length = content_length(headers);
  const size_t target = length ? static_cast<size_t>(std::min<uint64_t>(*length, kMaxRefusalBody))
                               : kMaxRefusalBody;
  std::vector<char> chunk(kBodyReadChunk);
  while (body.size() < target) {
    boost::system::error_code error;
    const size_t read = co_await stream.async_read_some(
        asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof) break;
    if (error) co_return IoError{error, error.message()};
    body.append(chunk.data(), read);
  }
  if (length && body.size() > target) body.resize(target);
  co_return body;
}

}  // namespace korva::websocket
