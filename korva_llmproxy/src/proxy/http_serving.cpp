#include "proxy/http_serving.h"

#include <memory>

#include "proxy/h2_server.h"
#include "proxy/http1_server.h"
#include "proxy/log_utils.h"
#include "proxy/prefixed_stream.h"

namespace korva::http_proxy {

namespace asio = boost::asio;

asio::awaitable<std::optional<std::string>> serve_stream(AnyStream& stream, const HttpProxy& proxy,
                                                         const ClientConnection& client) {
  if (client.protocol == HttpProtocol::kHttp1) {
    std::optional<std::string> failure = co_await serve_http1(stream, proxy, client);
    co_return failure;
  }
  const H2Service service =
      [&proxy, &client](HttpRequest& request, BodyReader& body,
                        const std::shared_ptr<Cancellation>& cancel) -> asio::awaitable<ProxyAnswer> {
    ClientConnection stream_client = client;
    stream_client.cancel = cancel;
    ProxyAnswer answer = co_await handle_request(proxy.clone(), request, &body, stream_client);
    co_return answer;
  };
  std::optional<std::string> failure =
      co_await h2_server::serve(stream, service, client.deadlines);
  co_return failure;
}

asio::awaitable<void> serve_connection(const HttpProxy& proxy, asio::ip::tcp::socket& socket,
                                       std::string& prefix, const ClientConnection& client) {
  const bool h2 = client.protocol == HttpProtocol::kHttp2;
  const std::string tag = "[" + client.module_id + "] ";
  const std::string version = h2 ? "HTTP/2" : "HTTP/1.1";
  log_utils::log_conn(*client.callback, tag + "Starting " + version + " connection handling",
                      log_utils::kDebug);
  // HTTP/1.1 parses what dispatch read in place, with no read to wait for;
  // HTTP/2 reads it through the stream.
  std::string read_ahead = h2 ? std::string() : std::move(prefix);
  AnyStream stream(
      std::make_unique<PrefixedStream>(std::move(socket), h2 ? std::move(prefix) : std::string()));
  std::optional<std::string> failure;
  if (h2) {
    failure = co_await serve_stream(stream, proxy, client);
  } else {
    failure = co_await serve_http1(stream, proxy, client, std::move(read_ahead));
  }
  if (failure) {
    log_utils::log_error(
        *client.callback,
        tag + (h2 ? "HTTP2 connection error: " : "HTTP connection error: ") + *failure);
  }
  log_utils::log_conn(*client.callback, tag + version + " connection handling completed",
                      log_utils::kDebug);
}

}  // namespace korva::http_proxy
