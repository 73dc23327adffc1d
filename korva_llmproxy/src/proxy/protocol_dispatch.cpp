#include "proxy/protocol_dispatch.h"

#include <utility>

#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "proxy/log_utils.h"

namespace korva {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kPrefacePrefix = "PRI * HTTP/2.0\r\n\r";

void warn(const CallbackSlot& callback, const std::string& module_id, const std::string& what) {
  callback.post_log("[" + module_id + "] " + what, log_utils::kWarning);
}

// The first read of a connection: what the client sent so far, up to one
// head or ClientHello of the usual size, so that a request whose head came
// whole needs no second read. Within `limit`; the error text, or empty.
asio::awaitable<std::string> read_first(asio::ip::tcp::socket& socket, std::string& into,
                                        std::chrono::seconds limit) {
  constexpr size_t kFirstRead = 4096;
  into.resize(kFirstRead);
  boost::system::error_code error;
  const ReadDeadline deadline(socket, limit);
  const size_t read = co_await socket.async_read_some(
      asio::buffer(into), asio::redirect_error(asio::use_awaitable, error));
  into.resize(read);
  into.shrink_to_fit();
  if (deadline.expired()) co_return "timed out";
  co_return error ? error.message() : std::string();
}

// Reads exactly `count` bytes within `limit`; the error text, or empty.
asio::awaitable<std::string> read_exactly(asio::ip::tcp::socket& socket, std::string& into,
                                          size_t count, std::chrono::seconds limit) {
  const size_t start = into.size();
  into.resize(start + count);
  boost::system::error_code error;
  const ReadDeadline deadline(socket, limit);
  co_await asio::async_read(socket, asio::buffer(into.data() + start, count),
                            asio::redirect_error(asio::use_awaitable, error));
  if (deadline.expired()) co_return "timed out";
  co_return error ? error.message() : std::string();
}

}  // namespace

namespace protocol_dispatch {

SniffedProtocol classify_first_byte(unsigned char byte) {
  switch (byte) {
    case 0x16:
      return SniffedProtocol::kTls;
    case 'C':
    case 'D':
    case 'G':
    case 'H':
    case 'P':
      return SniffedProtocol::kHttp;
    default:
      return SniffedProtocol::kUnknown;
  }
}

HttpProtocol classify_http_prefix(std::string_view prefix) {
  return prefix == kPrefacePrefix ? HttpProtocol::kHttp2 : HttpProtocol::kHttp1;
}

asio::awaitable<void> dispatch_connection(asio::ip::tcp::socket socket, std::string module_id,
                                          const CallbackSlot& callback,
                                          const DispatchTargets& targets,
                                          const ClientDeadlines& deadlines) {
  boost::system::error_code peer_error;
  const asio::ip::tcp::endpoint peer_endpoint = socket.remote_endpoint(peer_error);
  const std::optional<asio::ip::tcp::endpoint> peer =
      peer_error ? std::nullopt : std::optional(peer_endpoint);

  std::string prefix;
  if (const std::string error = co_await read_first(socket, prefix, deadlines.idle);
      !error.empty()) {
    warn(callback, module_id, "Protocol sniff error: " + error);
    co_return;
  }
  switch (classify_first_byte(static_cast<unsigned char>(prefix[0]))) {
    case SniffedProtocol::kUnknown:
      warn(callback, module_id, "Unknown protocol, closing connection");
      co_return;
    case SniffedProtocol::kTls: {
      const ServeResult result = co_await targets.serve_tls(std::move(socket), std::move(prefix));
      if (result) {
        warn(callback, module_id,
             (result->during_init ? "TLS proxy init failed: " : "TLS proxy error: ") +
                 result->message);
      }
      co_return;
    }
    case SniffedProtocol::kHttp:
      break;
  }
  HttpProtocol protocol = HttpProtocol::kHttp1;
  if (prefix[0] == 'P') {
    if (prefix.size() < kPrefacePrefix.size()) {
      if (const std::string error = co_await read_exactly(
              socket, prefix, kPrefacePrefix.size() - prefix.size(), deadlines.head);
          !error.empty()) {
        warn(callback, module_id, "HTTP protocol sniff error: " + error);
        co_return;
      }
    }
    protocol = classify_http_prefix(std::string_view(prefix).substr(0, kPrefacePrefix.size()));
  }
  const ServeResult result =
      co_await targets.serve_http(std::move(socket), std::move(prefix), protocol, peer);
  if (result) {
    warn(callback, module_id,
         (result->during_init ? "HTTP proxy init failed: " : "HTTP proxy error: ") +
             result->message);
  }
}

}  // namespace protocol_dispatch
}  // namespace korva
