// The AI-traffic proxy's WebSocket tunnel beside a direct connection and
// mitmproxy (mitmdump in reverse mode), all relaying to the same Beast echo
// server on 127.0.0.1 in the same run. Each iteration sends one binary
// frame of 100 B or 1 MiB and waits for its echo: items are round trips,
// bytes one payload each, and p50_us / p99_us the round trip.
//
// The tunnel runs behind a minimal request path (read the upgrade request,
// hand it to handle_upgrade, write the answer, run the tunnel) on a runtime
// thread of its own, recording into a flow store as the proxy does.
#include <utility>

#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>

#include "korva/callback_slot.h"
#include "platform/ChildProcess.h"
#include "proxy/flow_store.h"
#include "proxy/websocket/upgrade.h"
#include "support/FakeWebSocketUpstream.h"
#include "support/LatencyCounters.h"
#include "support/RatioReporter.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using asio::ip::tcp;

const asio::ip::address kLoopback = asio::ip::address_v4::loopback();

// The tunnel behind a minimal request path.
class TunnelProxy {
 public:
  explicit TunnelProxy(uint16_t upstream_port)
      : upstream_port_(upstream_port), acceptor_(io_, {kLoopback, 0}) {
    asio::co_spawn(io_, Accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TunnelProxy() {
    io_.stop();
    thread_.join();
    blocking_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, Serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> Serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(socket, buffer, request, asio::use_awaitable);
    korva::websocket::UpgradeRequest upgrade;
    upgrade.head = request.base();
    upgrade.target =
        *korva::TargetUrl::parse("http://127.0.0.1:" + std::to_string(upstream_port_) + "/");
    upgrade.host = "127.0.0.1";
    upgrade.tag = "bench";
    upgrade.log = log_;
    upgrade.recorder = store_;
    korva::websocket::UpgradeOutcome answer =
        co_await korva::websocket::handle_upgrade(std::move(upgrade));
    co_await http::async_write(socket, answer.response, asio::use_awaitable);
    if (!answer.tunnel) co_return;
    co_await answer.tunnel->run(
        std::make_unique<korva::AnyStream>(std::make_unique<tcp::socket>(std::move(socket))));
  }

  uint16_t upstream_port_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  asio::thread_pool blocking_{1};
  std::shared_ptr<korva::FlowSink> store_ =
      std::make_shared<korva::FlowStore>(1000, 65536, blocking_.get_executor());
  std::shared_ptr<korva::CallbackSlot> log_ = std::make_shared<korva::CallbackSlot>();
  std::thread thread_;
};

// mitmdump relaying to the echo server in reverse mode.
class Mitmdump {
 public:
  explicit Mitmdump(uint16_t upstream_port) {
    port_ = FreePort();
    LaunchSpec spec;
    spec.program = "mitmdump";
    spec.argv = {"mitmdump", "--mode", "reverse:http://127.0.0.1:" + std::to_string(upstream_port),
                 "--listen-host", "127.0.0.1", "--listen-port", std::to_string(port_), "-q"};
    spec.env = ChildProcess::CallerEnvironment();
    spec.stdin_fd = LaunchSpec::kDevNull;
    spec.stdout_fd = LaunchSpec::kDevNull;
    child_ = ChildProcess::Start(spec);
    // Bounded wait for the listener.
    for (int i = 0; child_ && i < 300 && !Listening(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~Mitmdump() {
    if (!child_) return;
    kill(child_->pid(), SIGTERM);
    child_->Wait(10000);
  }
  bool ready() { return child_ && Listening(); }
  uint16_t port() const { return port_; }

 private:
  static uint16_t FreePort() {
    asio::io_context io;
    tcp::acceptor probe(io, {kLoopback, 0});
    return probe.local_endpoint().port();
  }
  bool Listening() const {
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({kLoopback, port_}, error);
    return !error;
  }

  std::unique_ptr<ChildProcess> child_;
  uint16_t port_ = 0;
};

struct Peers {
  FakeWebSocketUpstream echo;
  TunnelProxy tunnel{echo.port()};
  Mitmdump mitmdump{echo.port()};
};

Peers& peers() {
  static Peers instance;
  return instance;
}

enum class Path { kTunnel, kDirect, kMitmproxy };

void RoundTrips(benchmark::State& state, Path path, size_t size) {
  uint16_t port = peers().echo.port();
  if (path == Path::kTunnel) port = peers().tunnel.port();
  if (path == Path::kMitmproxy) {
    if (!peers().mitmdump.ready()) return state.SkipWithError("mitmdump did not start");
    port = peers().mitmdump.port();
  }
  asio::io_context io;
  ws::stream<tcp::socket> client(io);
  client.next_layer().connect({kLoopback, port});
  client.read_message_max(64 * 1024 * 1024);
  client.handshake("127.0.0.1:" + std::to_string(port), "/");
  client.binary(true);
  const std::string payload(size, 'x');
  beast::flat_buffer buffer;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    client.write(asio::buffer(payload));
    client.read(buffer);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (buffer.size() != size) return state.SkipWithError("short echo");
    buffer.consume(buffer.size());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
  SetLatencyCounters(state, micros);
  boost::system::error_code ignored;
  client.close(ws::close_code::normal, ignored);
}

void Register(const char* name, Path path) {
  for (const auto& [label, size] : {std::pair{"ws_100B", size_t{100}}, std::pair{"ws_1MiB", size_t{1 << 20}}}) {
    benchmark::RegisterBenchmark((std::string(name) + "/" + label).c_str(),
                                 [path, size = size](benchmark::State& state) { RoundTrips(state, path, size); })
        ->UseRealTime()
        ->MinTime(1.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register("korva", Path::kTunnel);
  Register("direct", Path::kDirect);
  Register("mitmproxy", Path::kMitmproxy);
  return RunBenchmarksWithRatios(argc, argv);
}
