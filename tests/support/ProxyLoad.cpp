#include "support/ProxyLoad.h"

// Boost 1.74's awaitable.hpp needs <utility> first.
#include <utility>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "support/BodyDrain.h"
#include "support/BulkHttpUpstream.h"
#include "support/DashboardToken.h"
#include "support/FakeHttpUpstream.h"
#include "support/LoopbackClient.h"
#include "support/PipedChild.h"
#include "support/ScopedEnv.h"
#include "support/StagedFramework.h"
#include "support/TestClientsPolicy.h"
#include "support/TestServerCert.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

constexpr uint16_t kProxyPort = 9011;
constexpr uint16_t kDashboardPort = 8081;
// The proxy's deadline for a request head.
constexpr std::chrono::seconds kHeadDeadline{30};

double Seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

size_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// Connections the kernel dropped because a listener's accept queue was
// full (TcpExt ListenOverflows), in the calling thread's network namespace.
uint64_t ListenOverflows() {
  std::ifstream netstat("/proc/thread-self/net/netstat");
  std::string names;
  std::string values;
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream name_words(names);
    std::istringstream value_words(values);
    std::string name;
    std::string value;
    while (name_words >> name && value_words >> value) {
      if (name == "ListenOverflows") return std::stoull(value);
    }
  }
  return 0;
}

// The spread of `milliseconds`, out of `tried`.
ProbeFigures Summary(std::vector<double> milliseconds, size_t tried) {
  ProbeFigures figures;
  figures.answered = milliseconds.size();
  figures.failed = tried - milliseconds.size();
  if (milliseconds.empty()) return figures;
  std::sort(milliseconds.begin(), milliseconds.end());
  figures.p50 = milliseconds[milliseconds.size() / 2];
  figures.p99 = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 99 / 100)];
  figures.max = milliseconds.back();
  return figures;
}

// Client tasks on threads of their own; stopping ends (and closes) them all.
class ClientPool {
 public:
  explicit ClientPool(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~ClientPool() { Stop(); }
  asio::io_context& io() { return io_; }
  void Stop() {
    io_.stop();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

// Samples the resident memory of `pid` every 100 ms and keeps the peak.
class RssSampler {
 public:
  explicit RssSampler(pid_t pid)
      : thread_([this, pid] {
          while (!done_) {
            peak_ = std::max<size_t>(peak_, ResidentBytes(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~RssSampler() { Peak(); }
  size_t Peak() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<size_t> peak_{0};
  std::thread thread_;
};

// Normal requests one after another, each on a new connection, until
// stopped: the time each takes.
class Probe {
 public:
  explicit Probe(std::string request)
      : thread_([this, request = std::move(request)] {
          while (!done_) {
            const auto start = Clock::now();
            LoopbackClient client(kProxyPort);
            const bool ok = client.connected() && client.Send(request) &&
                            client.ReadAll().rfind("HTTP/1.1 200", 0) == 0;
            const double ms = Seconds(Clock::now() - start) * 1000;
            {
              std::lock_guard lock(mutex_);
              if (ok) {
                times_.push_back(ms);
              } else {
                ++failed_;
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~Probe() { Finish(); }
  ProbeFigures Finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return Summary(times_, times_.size() + failed_);
  }

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<double> times_;
  size_t failed_ = 0;
  std::thread thread_;
};

// Two requests on one connection, then the connection is held until the
// pool stops (or the proxy closes it).
template <typename Stream>
asio::awaitable<void> KeepAliveClient(Stream& stream, std::string request,
                                      std::atomic<size_t>& answered) {
  boost::beast::flat_buffer buffer;
  error_code error;
  for (int i = 0; i < 2; ++i) {
    co_await asio::async_write(stream, asio::buffer(request),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    http::response<http::string_body> response;
    co_await http::async_read(stream, buffer, response,
                              asio::redirect_error(asio::use_awaitable, error));
    if (error || response.result_int() != 200) co_return;
  }
  ++answered;
  char byte;
  co_await stream.async_read_some(asio::buffer(&byte, 1),
                                  asio::redirect_error(asio::use_awaitable, error));
}

asio::awaitable<void> PlainClient(std::string request, std::atomic<size_t>& answered) {
  tcp::socket socket(co_await asio::this_coro::executor);
  error_code error;
  co_await socket.async_connect({asio::ip::address_v4::loopback(), kProxyPort},
                                asio::redirect_error(asio::use_awaitable, error));
  if (!error) co_await KeepAliveClient(socket, std::move(request), answered);
}

asio::awaitable<void> TlsClient(asio::ssl::context& tls, std::string request,
                                std::atomic<size_t>& answered) {
  asio::ssl::stream<tcp::socket> stream(co_await asio::this_coro::executor, tls);
  error_code error;
  co_await stream.next_layer().async_connect({asio::ip::address_v4::loopback(), kProxyPort},
                                             asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return;
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
  co_await stream.async_handshake(asio::ssl::stream_base::client,
                                  asio::redirect_error(asio::use_awaitable, error));
  if (!error) co_await KeepAliveClient(stream, std::move(request), answered);
}

// A connection that sends `opening`, then `trickle` every `interval`
// (none when empty), until the proxy closes it; its close is counted with
// the time it took.
struct Closes {
  std::mutex mutex;
  std::vector<double> seconds;
  size_t count() {
    std::lock_guard lock(mutex);
    return seconds.size();
  }
  std::vector<double> copy() {
    std::lock_guard lock(mutex);
    return seconds;
  }
};

asio::awaitable<void> AbusiveClient(std::string opening, std::string trickle,
                                    std::chrono::seconds interval, Closes& closes) {
  // Shared with the trickling task, which may outlive this one.
  struct Connection {
    explicit Connection(const asio::any_io_executor& executor) : socket(executor) {}
    tcp::socket socket;
    bool closed = false;
  };
  const auto executor = co_await asio::this_coro::executor;
  const auto connection = std::make_shared<Connection>(executor);
  error_code error;
  co_await connection->socket.async_connect({asio::ip::address_v4::loopback(), kProxyPort},
                                            asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return;
  const auto start = Clock::now();
  if (!opening.empty()) {
    co_await asio::async_write(connection->socket, asio::buffer(opening),
                               asio::redirect_error(asio::use_awaitable, error));
  }
  if (!trickle.empty()) {
    // The pool runs these on one thread: the two tasks never run at once.
    asio::co_spawn(
        executor,
        [connection, trickle, interval]() -> asio::awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor);
          error_code ignored;
          while (!connection->closed) {
            timer.expires_after(interval);
            co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            if (connection->closed) break;
            co_await asio::async_write(connection->socket, asio::buffer(trickle),
                                       asio::redirect_error(asio::use_awaitable, ignored));
          }
        },
        asio::detached);
  }
  char scrap[512];
  while (!error) {
    co_await connection->socket.async_read_some(asio::buffer(scrap),
                                                asio::redirect_error(asio::use_awaitable, error));
  }
  connection->closed = true;
  std::lock_guard lock(closes.mutex);
  closes.seconds.push_back(Seconds(Clock::now() - start));
}

// A WebSocket upstream that accepts every upgrade and reads on without
// answering.
class SinkWebSocketUpstream {
 public:
  SinkWebSocketUpstream() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    asio::co_spawn(io_, Accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SinkWebSocketUpstream() {
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Bytes read after the upgrades.
  uint64_t received() const { return received_; }

 private:
  asio::awaitable<void> Accept() {
    for (;;) {
      error_code error;
      tcp::socket socket = co_await acceptor_.async_accept(
          asio::redirect_error(asio::use_awaitable, error));
      if (error) co_return;
      asio::co_spawn(io_, Serve(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> Serve(tcp::socket socket) {
    std::string head;
    error_code error;
    co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n",
                                    asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
    static constexpr char kAccept[] =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(kAccept, sizeof(kAccept) - 1),
                               asio::redirect_error(asio::use_awaitable, error));
    received_ += head.size() - head.find("\r\n\r\n") - 4;
    std::vector<char> scrap(65536);
    while (!error) {
      received_ += co_await socket.async_read_some(
          asio::buffer(scrap), asio::redirect_error(asio::use_awaitable, error));
    }
  }

  std::atomic<uint64_t> received_{0};
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// Upgrades through the proxy and sends the start of a 32 MiB binary frame
// (`sent` payload bytes), then holds the tunnel.
asio::awaitable<void> WebSocketClient(uint16_t upstream, size_t sent, std::atomic<size_t>& open) {
  tcp::socket socket(co_await asio::this_coro::executor);
  error_code error;
  co_await socket.async_connect({asio::ip::address_v4::loopback(), kProxyPort},
                                asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return;
  const std::string authority = "127.0.0.1:" + std::to_string(upstream);
  const std::string upgrade = "GET /ws HTTP/1.1\r\nHost: " + authority +
                              "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
  co_await asio::async_write(socket, asio::buffer(upgrade),
                             asio::redirect_error(asio::use_awaitable, error));
  std::string head;
  if (!error) {
    co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n",
                                    asio::redirect_error(asio::use_awaitable, error));
  }
  if (error || head.rfind("HTTP/1.1 101", 0) != 0) co_return;
  ++open;
  const uint64_t length = 32 << 20;
  std::string frame = "\x82";
  frame += static_cast<char>(0x80 | 127);
  for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift);
  frame += std::string("\x01\x02\x03\x04", 4);
  co_await asio::async_write(socket, asio::buffer(frame),
                             asio::redirect_error(asio::use_awaitable, error));
  const std::string chunk(64 * 1024, 'w');
  for (size_t done = 0; done < sent && !error; done += chunk.size()) {
    co_await asio::async_write(socket, asio::buffer(chunk),
                               asio::redirect_error(asio::use_awaitable, error));
  }
  char byte;
  co_await socket.async_read_some(asio::buffer(&byte, 1),
                                  asio::redirect_error(asio::use_awaitable, error));
}

// Connects to the proxy; false when that failed.
asio::awaitable<bool> ConnectToProxy(tcp::socket& socket) {
  error_code error;
  co_await socket.async_connect({asio::ip::address_v4::loopback(), kProxyPort},
                                asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

asio::awaitable<bool> HandshakeAsLocalhost(asio::ssl::stream<tcp::socket&>& stream) {
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
  error_code error;
  co_await stream.async_handshake(asio::ssl::stream_base::client,
                                  asio::redirect_error(asio::use_awaitable, error));
  co_return !error;
}

// Sends `head` and `upload` body bytes, then reads the answer without
// keeping it. `done` follows the bytes sent (an upload) or read (a
// download); `complete` is set when the answer is whole, and then `done`
// holds the size the upstream says it received, or the answer body's.
template <typename Stream>
asio::awaitable<void> Transfer(Stream& stream, std::string head, uint64_t upload,
                               std::atomic<uint64_t>& done, std::atomic<bool>& complete) {
  error_code error;
  co_await asio::async_write(stream, asio::buffer(head),
                             asio::redirect_error(asio::use_awaitable, error));
  std::vector<char> scrap(1 << 20, 'u');
  for (uint64_t sent = 0; sent < upload && !error;) {
    const size_t part = static_cast<size_t>(std::min<uint64_t>(scrap.size(), upload - sent));
    co_await asio::async_write(stream, asio::buffer(scrap.data(), part),
                               asio::redirect_error(asio::use_awaitable, error));
    sent += part;
    done = sent;
  }
  if (error) co_return;
  boost::beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  co_await http::async_read_header(stream, buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, error));
  if (error || parser.get().result_int() != 200) co_return;
  const std::optional<uint64_t> received =
      co_await DrainBody(stream, buffer, parser, scrap, [&](uint64_t read) {
        if (upload == 0) done = read;
      });
  if (!received) co_return;
  if (upload != 0) {
    const std::string reported(parser.get()["x-received"]);
    done = reported.empty() ? 0 : std::stoull(reported);
  }
  complete = true;
}

// Asks for a streamed answer and notes how long its first event took from
// the upstream to here; reads on until the proxy closes.
template <typename Stream>
asio::awaitable<void> FirstEvent(Stream& stream, std::string head, BulkHttpUpstream& upstream,
                                 std::vector<double>& milliseconds) {
  error_code error;
  co_await asio::async_write(stream, asio::buffer(head),
                             asio::redirect_error(asio::use_awaitable, error));
  std::string seen;
  char scrap[4096];
  while (!error && seen.find(BulkHttpUpstream::FirstEventText()) == std::string::npos) {
    const size_t n = co_await stream.async_read_some(
        asio::buffer(scrap), asio::redirect_error(asio::use_awaitable, error));
    seen.append(scrap, n);
  }
  if (error) co_return;
  milliseconds.push_back(Seconds(Clock::now() - upstream.first_event_sent()) * 1000);
  upstream.FirstEventSeen();
  while (!error) {
    co_await stream.async_read_some(asio::buffer(scrap),
                                    asio::redirect_error(asio::use_awaitable, error));
  }
}

// `work(stream)` on a connection to the proxy, TLS to "localhost" when
// `tls` is given.
template <typename Work>
asio::awaitable<void> OnProxyConnection(asio::ssl::context* tls, Work work,
                                        std::atomic<bool>& ended) {
  tcp::socket socket(co_await asio::this_coro::executor);
  if (co_await ConnectToProxy(socket)) {
    if (tls == nullptr) {
      co_await work(socket);
    } else {
      asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      if (co_await HandshakeAsLocalhost(stream)) co_await work(stream);
    }
  }
  ended = true;
}

// Waits up to `limit` for `done`.
bool WaitUntil(const std::function<bool()>& done, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The staged policy with the proxy's limits for the load; `max_connections`
// 0 keeps the shipped one.
std::string LoadPolicy(const std::string& shipped, uint64_t idle_timeout,
                       uint64_t max_connections) {
  const std::string shipped_proxy = R"("auto_start": true,)";
  std::string policy = shipped;
  const size_t at = policy.find(shipped_proxy);
  if (at == std::string::npos) return "";
  const std::string limit =
      max_connections == 0
          ? std::string()
          : R"( "max_connections": )" + std::to_string(max_connections) + ",";
  policy.replace(at, shipped_proxy.size(),
                 R"("auto_start": true,)" + limit + R"( "idle_timeout": )" +
                     std::to_string(idle_timeout) + ", " + TestClientsProxyKeys() + ",");
  return policy;
}

// Ends the framework as a service stop does, so that it ends the processes
// it launched; a killed master would leave them running, holding its output
// open.
class StopsFramework {
 public:
  explicit StopsFramework(PipedChild& master) : master_(master) {}
  ~StopsFramework() {
    if (master_.started() && kill(master_.pid(), SIGTERM) == 0) master_.WaitForExit();
  }

 private:
  PipedChild& master_;
};

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

ProxyLoadScale ProxyLoadScale::Short() {
  ProxyLoadScale scale;
  scale.plain = 500;
  scale.tls = 200;
  scale.slowloris = 200;
  scale.half_heads = 200;
  scale.idle = 200;
  scale.websockets = 20;
  scale.websocket_sent = 1 << 20;
  scale.transfer = 256 << 20;
  scale.event_streams = 5;
  scale.slowloris_interval = std::chrono::seconds(2);
  scale.attack = std::chrono::seconds(5);
  scale.idle_timeout = 5;
  scale.settle = std::chrono::seconds(5);
  // Through the shipped connection limit.
  scale.max_connections = 0;
  return scale;
}

ProxyLoadReport RunProxyLoad(const std::string& folder, const ProxyLoadScale& scale,
                             const std::function<void(const std::string&)>& note) {
  ProxyLoadReport report;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  // The upstreams' certificate, trusted by the proxy; the module's root CA
  // goes into a trust folder of the run's own, never the machine's.
  const TestServerCert upstream_cert("localhost");
  std::ofstream(folder + "/upstream.pem") << upstream_cert.pem;
  ScopedEnv trust("SSL_CERT_FILE", folder + "/upstream.pem");
  ScopedEnv no_trust_dir("SSL_CERT_DIR", folder);
  ScopedEnv anchors("KORVA_TRUST_ANCHOR_DIR", folder + "/anchors");
  ScopedEnv update("KORVA_TRUST_UPDATE_COMMAND", "/bin/true");
  ScopedRuntimeFolders folders(folder);
  FakeHttpUpstream plain_upstream;
  // The normal requests' own server, so that what they measure is the
  // proxy's delay, not the queue of a test server the load shares.
  FakeHttpUpstream probe_upstream;
  FakeHttpUpstream tls_upstream(upstream_cert.config);
  SinkWebSocketUpstream websocket_upstream;
  BulkHttpUpstream plain_bulk;
  BulkHttpUpstream tls_bulk(upstream_cert.config);

  StagedFramework stage(folder + "/stage", true);
  const std::string policy =
      LoadPolicy(ReadText(stage.Path("policy.json")), scale.idle_timeout, scale.max_connections);
  if (policy.empty()) {
    report.failure = "the shipped policy has no proxy line to change";
    return report;
  }
  stage.Write("policy.json", policy);
  PipedChild master(stage.Command({"debug"}));
  const StopsFramework stop(master);
  const std::string marker = "Root CA generated successfully - Path: ";
  const std::string ca_line = master.WaitForText(marker);
  if (master.WaitForText("Proxy server started on port 9011").empty() || ca_line.empty()) {
    report.failure = "the module did not start:\n" + master.Output();
    return report;
  }
  report.started = true;
  const pid_t pid = master.pid();
  asio::ssl::context client_tls(asio::ssl::context::tls_client);
  client_tls.load_verify_file(ca_line.substr(ca_line.find(marker) + marker.size()));
  client_tls.set_verify_mode(asio::ssl::verify_peer);

  const std::string plain_authority = "127.0.0.1:" + std::to_string(plain_upstream.port());
  const std::string plain_request =
      "GET http://" + plain_authority + "/load HTTP/1.1\r\nHost: " + plain_authority + "\r\n\r\n";
  const std::string probe_authority = "127.0.0.1:" + std::to_string(probe_upstream.port());
  const std::string probe_request = "GET http://" + probe_authority +
                                    "/probe HTTP/1.1\r\nHost: " + probe_authority +
                                    "\r\nConnection: close\r\n\r\n";
  const std::string tls_request = "GET /load HTTP/1.1\r\nHost: localhost:" +
                                  std::to_string(tls_upstream.port()) + "\r\n\r\n";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  report.rss_idle = ResidentBytes(pid);

  {
    note("keep-alive load: " + std::to_string(scale.plain) + " plain and " +
         std::to_string(scale.tls) + " TLS clients");
    std::atomic<size_t> plain{0};
    std::atomic<size_t> tls{0};
    RssSampler rss(pid);
    const uint64_t overflows_before = ListenOverflows();
    Probe probe(probe_request);
    ClientPool pool(4);
    for (size_t i = 0; i < scale.plain; ++i) {
      asio::co_spawn(pool.io(), PlainClient(plain_request, plain), asio::detached);
    }
    for (size_t i = 0; i < scale.tls; ++i) {
      asio::co_spawn(pool.io(), TlsClient(client_tls, tls_request, tls), asio::detached);
    }
    WaitUntil([&] { return plain == scale.plain && tls == scale.tls; }, std::chrono::seconds(120));
    report.during_load = probe.Finish();
    report.listen_overflows = ListenOverflows() - overflows_before;
    report.rss_load_peak = rss.Peak();
    report.plain_answered = plain;
    report.tls_answered = tls;
    pool.Stop();
  }
  note("load over; settling for " + std::to_string(scale.settle.count()) + " s");
  std::this_thread::sleep_for(scale.settle);
  report.rss_after_load = ResidentBytes(pid);
  const std::string flows = HttpGet(kDashboardPort, "/flows", DashboardAuthorization());
  report.flows_text_bytes = flows.size();
  for (size_t at = flows.find("\"flow_id\""); at != std::string::npos;
       at = flows.find("\"flow_id\"", at + 1)) {
    ++report.flows_stored;
  }

  {
    note("slow clients: " + std::to_string(scale.slowloris) + " slowloris, " +
         std::to_string(scale.half_heads) + " half-sent heads, " + std::to_string(scale.idle) +
         " idle");
    Closes slow;
    Closes half;
    Closes idle;
    RssSampler rss(pid);
    ClientPool pool(1);
    const std::string head_start =
        "GET http://" + plain_authority + "/slow HTTP/1.1\r\nHost: " + plain_authority + "\r\n";
    for (size_t i = 0; i < scale.slowloris; ++i) {
      asio::co_spawn(pool.io(),
                     AbusiveClient(head_start, "X-Slow: 1\r\n", scale.slowloris_interval, slow),
                     asio::detached);
    }
    for (size_t i = 0; i < scale.half_heads; ++i) {
      asio::co_spawn(pool.io(), AbusiveClient("GET /x HTTP/1.1\r\n", "", {}, half),
                     asio::detached);
    }
    for (size_t i = 0; i < scale.idle; ++i) {
      asio::co_spawn(pool.io(), AbusiveClient("", "", {}, idle), asio::detached);
    }
    {
      Probe probe(probe_request);
      std::this_thread::sleep_for(scale.attack);
      report.during_attack = probe.Finish();
    }
    const auto longest =
        std::max<Clock::duration>(kHeadDeadline, std::chrono::seconds(scale.idle_timeout));
    WaitUntil(
        [&] {
          return slow.count() == scale.slowloris && half.count() == scale.half_heads &&
                 idle.count() == scale.idle;
        },
        longest + std::chrono::seconds(15));
    report.rss_attack_peak = rss.Peak();
    report.slowloris_closed = slow.count();
    report.half_heads_closed = half.count();
    report.idle_closed = idle.count();
    std::vector<double> heads = slow.copy();
    const std::vector<double> half_seconds = half.copy();
    heads.insert(heads.end(), half_seconds.begin(), half_seconds.end());
    report.head_close_seconds = Median(heads);
    report.idle_close_seconds = Median(idle.copy());
    pool.Stop();
  }

  {
    const std::string plain_bulk_authority = "127.0.0.1:" + std::to_string(plain_bulk.port());
    const std::string tls_bulk_authority = "localhost:" + std::to_string(tls_bulk.port());
    const std::string size = std::to_string(scale.transfer);
    const std::string upload = " HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Length: " + size + "\r\nConnection: close\r\nHost: ";
    const std::string download = " HTTP/1.1\r\nConnection: close\r\nHost: ";
    struct Case {
      const char* name;
      asio::ssl::context* tls;
      std::string head;
      uint64_t upload;
      TransferFigures& figures;
    };
    const Case cases[] = {
        {"plain upload", nullptr,
         "POST http://" + plain_bulk_authority + "/up" + upload + plain_bulk_authority + "\r\n\r\n",
         scale.transfer, report.plain_upload},
        {"plain download", nullptr,
         "GET http://" + plain_bulk_authority + "/down/" + size + download + plain_bulk_authority +
             "\r\n\r\n",
         0, report.plain_download},
        {"TLS upload", &client_tls, "POST /up" + upload + tls_bulk_authority + "\r\n\r\n",
         scale.transfer, report.tls_upload},
        {"TLS download", &client_tls,
         "GET /down/" + size + download + tls_bulk_authority + "\r\n\r\n", 0,
         report.tls_download},
    };
    for (const Case& one : cases) {
      note(std::string(one.name) + " of " + size + " bytes");
      std::atomic<uint64_t> done{0};
      std::atomic<bool> complete{false};
      std::atomic<bool> ended{false};
      one.figures.rss_before = ResidentBytes(pid);
      RssSampler rss(pid);
      const auto start = Clock::now();
      ClientPool pool(1);
      asio::co_spawn(pool.io(),
                     OnProxyConnection(
                         one.tls,
                         [&, head = one.head, upload = one.upload](auto& stream) {
                           return Transfer(stream, head, upload, done, complete);
                         },
                         ended),
                     asio::detached);
      WaitUntil([&] { return ended.load(); }, std::chrono::seconds(180));
      one.figures.seconds = Seconds(Clock::now() - start);
      pool.Stop();
      one.figures.bytes = done;
      one.figures.complete = complete;
      one.figures.rss_peak = rss.Peak();
    }
  }

  {
    note(std::to_string(scale.event_streams) + " streamed answers, first event timed");
    std::vector<double> milliseconds;
    const std::string head = "GET http://127.0.0.1:" + std::to_string(plain_bulk.port()) +
                             "/sse HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(plain_bulk.port()) + "\r\nConnection: close\r\n\r\n";
    ClientPool pool(1);
    for (size_t i = 0; i < scale.event_streams; ++i) {
      std::atomic<bool> ended{false};
      asio::co_spawn(pool.io(),
                     OnProxyConnection(
                         nullptr,
                         [&](auto& stream) {
                           return FirstEvent(stream, head, plain_bulk, milliseconds);
                         },
                         ended),
                     asio::detached);
      if (!WaitUntil([&] { return ended.load(); }, std::chrono::seconds(15))) break;
    }
    pool.Stop();
    report.first_event = Summary(std::move(milliseconds), scale.event_streams);
  }

  {
    note(std::to_string(scale.websockets) + " WebSocket tunnels with unfinished 32 MiB frames");
    std::atomic<size_t> open{0};
    report.rss_before_websockets = ResidentBytes(pid);
    RssSampler rss(pid);
    ClientPool pool(2);
    for (size_t i = 0; i < scale.websockets; ++i) {
      asio::co_spawn(pool.io(),
                     WebSocketClient(websocket_upstream.port(), scale.websocket_sent, open),
                     asio::detached);
    }
    WaitUntil([&] { return open == scale.websockets; }, std::chrono::seconds(30));
    // What was sent of each frame passes through the tunnels.
    WaitUntil([&] { return websocket_upstream.received() >= open * scale.websocket_sent; },
              std::chrono::seconds(120));
    report.websockets_open = open;
    report.websocket_relayed = websocket_upstream.received();
    report.rss_with_websockets = rss.Peak();
    pool.Stop();
  }
  return report;
}
