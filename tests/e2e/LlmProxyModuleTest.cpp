// The AI-traffic module library end to end, as root in network namespaces
// of the test's own (so the default ports 9011-9021 and 8081 are free):
// the signed libkorva_llmproxy.so under the framework's module manager in
// this process, and the staged korva_framework with the shipped policy.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "platform/ScopedFd.h"
#include "support/CertFixtures.h"
#include "support/Eventually.h"
#include "support/FakeHttpUpstream.h"
#include "support/FileFixtures.h"
#include "support/InProcessModuleHost.h"
#include "support/LogCapture.h"
#include "support/LoopbackClient.h"
#include "support/LoopbackPorts.h"
#include "support/NetworkNamespace.h"
#include "support/OtherAccountClients.h"
#include "support/PrivateEtc.h"
#include "support/PipedChild.h"
#include "support/ProgramRun.h"
#include "support/RawH2Client.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/SocketAddresses.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"
#include "support/TestClientsPolicy.h"
#include "support/ThreadCount.h"

namespace {

constexpr char kClassId[] = "6B8F3D2E-9A71-4C58-B12D-E7F4A8C5D903";

class LlmProxyInHostTest : public testing::Test {
 protected:
  void SetUp() override { KORVA_REQUIRE_ROOT("the proxy module on its default ports"); }

  // Loads the module as "llmproxy" with `policy` (default: the defaults).
  bool Load(InProcessModuleHost& host, const std::string& policy = "{}") {
    CopySignedFile(KORVA_LLMPROXY_LIBRARY, dir_.Sub("libkorva_llmproxy.so"));
    WriteFileBytes(dir_.Sub("policy.json"),
                   R"({"modules": [{"id": "llmproxy", "uuid": ")" + std::string(kClassId) +
                       R"(", "location": "libkorva_llmproxy.so", "policy": )" + policy + "}]}");
    return host.Start(dir_.path());
  }
  // The module loaded with two places for connections, all to one account
  // if it likes, and its proxy started.
  bool LoadWithTwoPlaces(InProcessModuleHost& host) {
    return Load(host, R"({"proxy": {"vundo_loopback": false, "max_connections": 2, )"
                      R"("max_connections_uid_share": 100, )" +
                          TestClientsProxyKeys() + "}}") &&
           WaitFor("[llmproxy] Proxy server started on port 9011");
  }
  bool WaitFor(const std::string& message) const {
    return Eventually([&] { return Index(message) != std::string::npos; });
  }
  bool WaitForContaining(const std::string& text) const {
    return Eventually([&] {
      for (const LogCapture::Line& line : log_.lines()) {
        if (line.message.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }
  // Index of the first log line equal to `message`, or npos.
  size_t Index(const std::string& message) const {
    const std::vector<LogCapture::Line> lines = log_.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].message == message) return i;
    }
    return std::string::npos;
  }
  std::string Dump() const {
    std::string text;
    for (const LogCapture::Line& line : log_.lines()) text += line.message + "\n";
    return text;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  LogCapture log_;
};

TEST_F(LlmProxyInHostTest, TheDefaultPolicyOpensTheProxyOn9011AndTheDashboardOn8081) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    InProcessModuleHost host;
    ASSERT_TRUE(Load(host));
    ASSERT_TRUE(WaitFor("[llmproxy] Dashboard server started on port 8081")) << Dump();
    size_t previous = 0;
    for (const char* line : {"[llmproxy] Module is running", "[llmproxy] Init Root Ca",
                             "[llmproxy] Starting AI agent identity manager...",
                             "[llmproxy] Feature enabled, starting proxy server...",
                             "[llmproxy] Proxy listening on 127.0.0.1:9011",
                             "[llmproxy] Proxy server started on port 9011",
                             "[llmproxy] Dashboard server started on port 8081"}) {
      const size_t at = Index(line);
      ASSERT_NE(at, std::string::npos) << line << "\n" << Dump();
      EXPECT_GE(at, previous) << line << "\n" << Dump();
      previous = at;
    }

    // A connection is accepted; under the shipped policy a client aimed
    // at the proxy by hand (no redirect record) is closed unanswered.
    LoopbackClient client(9011);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send("GET http://127.0.0.1:8081/health HTTP/1.1\r\nHost: "
                            "127.0.0.1:8081\r\n\r\n"));
    EXPECT_EQ(client.ReadAll(), "");
    EXPECT_TRUE(WaitFor("[llmproxy] Accepted connection from: 127.0.0.1:" +
                        std::to_string(client.local_port())))
        << Dump();
    EXPECT_TRUE(WaitFor("[proxy] Refused a connection that was not redirected to the proxy: "
                        "client 127.0.0.1:" + std::to_string(client.local_port()) +
                        ", hand-aimed clients are not allowed"))
        << Dump();
    EXPECT_EQ(Index("[llmproxy] Unknown protocol, closing connection"), std::string::npos)
        << Dump();
    EXPECT_TRUE(Eventually(
        [] { return HttpGet(8081, "/health").find(R"({"status":"ok"})") != std::string::npos; }));
  }));
}

// Without the driver's loopback redirection the proxy forwards to the
// request's own target.
TEST_F(LlmProxyInHostTest, APlainRequestIsForwardedThroughTheListener) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    FakeHttpUpstream upstream;
    InProcessModuleHost host;
    ASSERT_TRUE(
        Load(host, R"({"proxy": {"vundo_loopback": false, )" + TestClientsProxyKeys() + "}}"));
    ASSERT_TRUE(WaitFor("[llmproxy] Proxy server started on port 9011")) << Dump();
    const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());
    LoopbackClient client(9011);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send("GET http://" + authority + "/hello HTTP/1.1\r\nHost: " + authority +
                            "\r\nConnection: close\r\n\r\n"));
    const std::string answer = client.ReadAll();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer << "\n" << Dump();
    EXPECT_NE(answer.find("ok /hello"), std::string::npos) << answer;
    EXPECT_EQ(upstream.accepted(), 1);
  }));
}

// One answer of a keep-alive connection: its head and Content-Length bytes.
std::string OneAnswer(const LoopbackClient& client) {
  std::string answer;
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const std::string got = client.Read(1);
    if (got.empty()) return answer;
    answer += got;
  }
  const size_t length = answer.find("Content-Length: ");
  if (length == std::string::npos) return answer;
  return answer + client.Read(std::stoul(answer.substr(length + 16)));
}

// At the connection limit a client waiting to be accepted gets the place of
// the connection that has waited longest for its next request: idle
// keep-alive connections never keep a new request out.
TEST_F(LlmProxyInHostTest, AtTheLimitTheOldestIdleConnectionMakesRoomForANewClient) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    FakeHttpUpstream upstream;
    InProcessModuleHost host;
    ASSERT_TRUE(LoadWithTwoPlaces(host)) << Dump();
    const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());
    const std::string request =
        "GET http://" + authority + "/hello HTTP/1.1\r\nHost: " + authority + "\r\n";
    LoopbackClient oldest(9011);
    ASSERT_TRUE(oldest.Send(request + "\r\n"));
    EXPECT_NE(OneAnswer(oldest).find("ok /hello"), std::string::npos) << Dump();
    LoopbackClient newer(9011);
    ASSERT_TRUE(newer.Send(request + "\r\n"));
    EXPECT_NE(OneAnswer(newer).find("ok /hello"), std::string::npos) << Dump();

    // Both wait for their next request, and every place is taken.
    LoopbackClient third(9011);
    ASSERT_TRUE(third.Send(request + "Connection: close\r\n\r\n"));
    EXPECT_NE(third.ReadAll().find("ok /hello"), std::string::npos) << Dump();
    EXPECT_EQ(oldest.ReadAll(), "");
    ASSERT_TRUE(newer.Send(request + "\r\n"));
    EXPECT_NE(OneAnswer(newer).find("ok /hello"), std::string::npos) << Dump();
  }));
}

// An HTTP/2 connection waiting between streams is an idle connection as a
// keep-alive HTTP/1.1 one is: at the limit, the oldest of them makes room,
// the HTTP/2 one with a GOAWAY (no stream after the one it served) first.
TEST_F(LlmProxyInHostTest, AtTheLimitAnHttp2ConnectionIdleBetweenStreamsMakesRoomFirst) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    FakeHttpUpstream upstream;
    InProcessModuleHost host;
    ASSERT_TRUE(LoadWithTwoPlaces(host)) << Dump();
    const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());
    RawH2Client h2(9011, authority);
    h2.Send(h2.Request(1));
    bool answered = false;
    while (!answered) {
      const std::optional<RawH2Client::Frame> frame = h2.ReadFrame();
      ASSERT_TRUE(frame) << Dump();
      answered = frame->stream == 1 && (frame->flags & NGHTTP2_FLAG_END_STREAM) != 0;
    }
    const std::string request =
        "GET http://" + authority + "/hello HTTP/1.1\r\nHost: " + authority + "\r\n";
    LoopbackClient newer(9011);
    ASSERT_TRUE(newer.Send(request + "\r\n"));
    EXPECT_NE(OneAnswer(newer).find("ok /hello"), std::string::npos) << Dump();

    // Every place is taken; the HTTP/2 connection has waited longest.
    LoopbackClient third(9011);
    ASSERT_TRUE(third.Send(request + "Connection: close\r\n\r\n"));
    EXPECT_NE(third.ReadAll().find("ok /hello"), std::string::npos) << Dump();
    std::optional<RawH2Client::Frame> frame;
    while ((frame = h2.ReadFrame()) && frame->type != NGHTTP2_GOAWAY) {
    }
    ASSERT_TRUE(frame) << "no GOAWAY\n" << Dump();
    ASSERT_EQ(frame->payload.size(), 8u);
    // Last stream 1, no error.
    EXPECT_EQ(frame->payload, std::string("\0\0\0\x01\0\0\0\0", 8));
    EXPECT_TRUE(h2.Ended());
    ASSERT_TRUE(newer.Send(request + "\r\n"));
    EXPECT_NE(OneAnswer(newer).find("ok /hello"), std::string::npos) << Dump();
  }));
}

// The host's module manager started, shut down (the library unloaded) and
// started again from the same folder in one process: the second run serves
// as the first did.
TEST_F(LlmProxyInHostTest, TheModuleLoadedAgainAfterItsUnloadServesAgain) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    for (int run = 1; run <= 2; ++run) {
      log_.Clear();
      InProcessModuleHost host;
      // The second run finds the library where the first left it: copied
      // over while still mapped, it would change under the process.
      ASSERT_TRUE(run == 1 ? Load(host) : host.Start(dir_.path())) << run;
      ASSERT_TRUE(WaitFor("[llmproxy] Proxy server started on port 9011")) << run << "\n" << Dump();
      ASSERT_TRUE(WaitFor("[llmproxy] Dashboard server started on port 8081")) << run << "\n"
                                                                                << Dump();
      EXPECT_TRUE(LoopbackClient(9011).connected()) << run;
    }
  }));
}

// A DNS server on 127.0.0.1:53 that holds every query it gets until
// released, then answers each, and every later one, "no such name".
class HeldDns {
 public:
  HeldDns() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (bound_) thread_ = std::thread([this] { Serve(); });
  }
  ~HeldDns() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  bool WaitForQuery() {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return queries_ > 0; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
  }

 private:
  struct Query {
    sockaddr_in from;
    std::string bytes;
  };

  void Serve() {
    std::vector<Query> held;
    while (!done_) {
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, 50) == 1) {
        Query query{};
        char bytes[512];
        socklen_t length = sizeof(query.from);
        const ssize_t got = recvfrom(fd_, bytes, sizeof(bytes), 0,
                                     reinterpret_cast<sockaddr*>(&query.from), &length);
        if (got >= 12) {
          query.bytes.assign(bytes, static_cast<size_t>(got));
          held.push_back(std::move(query));
          std::lock_guard lock(mutex_);
          ++queries_;
          arrived_.notify_all();
        }
      }
      std::lock_guard lock(mutex_);
      if (!released_) continue;
      for (Query& query : held) {
        query.bytes[2] = static_cast<char>(query.bytes[2] | 0x84);  // an authoritative answer
        query.bytes[3] = static_cast<char>(0x83);                   // NXDOMAIN
        sendto(fd_, query.bytes.data(), query.bytes.size(), 0,
               reinterpret_cast<const sockaddr*>(&query.from), sizeof(query.from));
      }
      held.clear();
    }
  }

  const int fd_;
  bool bound_ = false;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  int queries_ = 0;
  bool released_ = false;
  std::thread thread_;
};

// A name whose DNS server does not answer holds up only the connections to
// that name: while its lookup waits, requests to another name are answered
// on every connection thread, the hung request's own among them.
TEST_F(LlmProxyInHostTest, ANameWhoseDnsServerIsSilentHoldsUpNoOtherName) {
  EXPECT_EQ(RunWithPrivateEtc([&] {
    ASSERT_TRUE(RunInNetworkNamespace([&] {
      // The copy's resolv.conf may link to the host's: replaced, not written.
      unlink("/etc/resolv.conf");
      std::ofstream("/etc/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
      HeldDns dns;
      ASSERT_TRUE(dns.bound());
      FakeHttpUpstream upstream;
      InProcessModuleHost host;
      ASSERT_TRUE(
          Load(host, R"({"proxy": {"vundo_loopback": false, )" + TestClientsProxyKeys() + "}}"));
      ASSERT_TRUE(WaitFor("[llmproxy] Proxy server started on port 9011")) << Dump();
      const std::string port = std::to_string(upstream.port());

      LoopbackClient hung(9011);
      ASSERT_TRUE(hung.Send("GET http://hung.test:" + port + "/ HTTP/1.1\r\nHost: hung.test:" +
                            port + "\r\nConnection: close\r\n\r\n"));
      ASSERT_TRUE(dns.WaitForQuery());
      for (unsigned i = 0; i < 2 * std::thread::hardware_concurrency(); ++i) {
        LoopbackClient client(9011);
        ASSERT_TRUE(client.Send("GET http://localhost:" + port + "/" + std::to_string(i) +
                                " HTTP/1.1\r\nHost: localhost:" + port +
                                "\r\nConnection: close\r\n\r\n"));
        const std::string answer = client.ReadAll();
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << i << ": " << answer << "\n" << Dump();
      }
      dns.Release();
      EXPECT_EQ(hung.ReadAll().rfind("HTTP/1.1 502", 0), 0u) << Dump();
    }));
  }), 0);
}

// Each test loads a copy of its own of the module library; two copies in
// one process would register their message schema with the protobuf runtime
// twice, so each case of taken ports is a test of its own.
TEST_F(LlmProxyInHostTest, With9011TakenTheListenerTakes9012) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    PortBlocker taken(9011);
    ASSERT_EQ(taken.port(), 9011);
    InProcessModuleHost host;
    ASSERT_TRUE(Load(host));
    ASSERT_TRUE(WaitFor("[llmproxy] Proxy server started on port 9012")) << Dump();
  }));
}

TEST_F(LlmProxyInHostTest, WithEveryPortTakenTheProxyListensOnAFreePortAndTheDashboardStarts) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    std::vector<std::unique_ptr<PortBlocker>> taken;
    for (int port = 9011; port <= 9021; ++port) {
      taken.push_back(std::make_unique<PortBlocker>(port));
      ASSERT_EQ(taken.back()->port(), port);
    }
    InProcessModuleHost host;
    ASSERT_TRUE(Load(host));
    ASSERT_TRUE(WaitFor("[llmproxy] Dashboard server started on port 8081")) << Dump();
    // The port the kernel gave, wherever it is, is the one announced.
    const std::string dump = Dump();
    const std::string said = "[llmproxy] Proxy server started on port ";
    const size_t at = dump.find(said);
    ASSERT_NE(at, std::string::npos) << dump;
    const std::string port = dump.substr(at + said.size(), dump.find('\n', at) - at - said.size());
    EXPECT_NE(Index("[llmproxy] No available port in range 9011-9021: the proxy listens on port " +
                    port + " instead"),
              std::string::npos)
        << dump;
    EXPECT_EQ(LoopbackClient(static_cast<uint16_t>(std::stoi(port))).connected(), true);
    EXPECT_TRUE(Eventually([] { return HttpGet(8081, "/health").find("ok") != std::string::npos; }));
  }));
}

// A listener that cannot open (here its address is not yet on any link) is
// said to fail once and tried again until it serves.
TEST_F(LlmProxyInHostTest, AProxyThatCannotListenIsTriedAgainUntilItServes) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    InProcessModuleHost host;
    ASSERT_TRUE(Load(host, R"({"proxy": {"bind_address": "192.0.2.77"}})"));
    const std::string failure =
        "[llmproxy] Failed to start proxy: Failed to bind listener: Cannot assign requested "
        "address; trying again";
    ASSERT_TRUE(WaitFor(failure)) << Dump();
    const ProgramRun added = RunProgram({"ip", "addr", "add", "192.0.2.77/32", "dev", "lo"});
    ASSERT_EQ(added.exit_code, 0) << added.output;
    ASSERT_TRUE(Eventually([&] { return Index("[llmproxy] Proxy server started on port 9011") !=
                                        std::string::npos; },
                           std::chrono::seconds(40)))
        << Dump();
    size_t failures = 0;
    for (const LogCapture::Line& line : log_.lines()) failures += line.message == failure;
    EXPECT_EQ(failures, 1u);
  }));
}

// The host unloads the library after stopping the module: a start-up retry
// of the access-management service still waiting for its next attempt must
// be gone by then, or it would wake up in unmapped code.
TEST_F(LlmProxyInHostTest, UnloadingWhileTheBackendIsRetriedLeavesNoThreadBehind) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    const size_t threads = ThreadCount();
    {
      InProcessModuleHost host;
      // Nothing listens on port 1 in this namespace.
      ASSERT_TRUE(Load(host, R"({"agent_identity": {"backend_url": "127.0.0.1:1"}})"));
      ASSERT_TRUE(WaitForContaining("[vex] failed to initialize VEX service (attempt 1): "))
          << Dump();
    }  // stopped and unloaded
    EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads << " before\n"
        << Dump();
  }));
}

// The threads of this process other than gRPC's own, which libgrpc keeps
// until a connection attempt of its own has timed out, and the log's
// console writer.
size_t ThreadsOutsideGrpc() {
  static const std::set<std::string> grpc = {"default-executo", "event_engine",
                                             "grpc_global_tim", "resolver-execut",
                                             "timer_manager", kLogWriterThreadName};
  const std::vector<std::string> names = ThreadNames();
  return std::count_if(names.begin(), names.end(),
                       [](const std::string& name) { return grpc.count(name) == 0; });
}

// The same while the first connect is still under way: the backend takes
// the connection and never answers, so gRPC waits for its handshake.
TEST_F(LlmProxyInHostTest, UnloadingWhileTheBackendIsConnectingLeavesNoThreadBehind) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    ScopedFd silent(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Ipv4Endpoint("127.0.0.1", 0);
    socklen_t size = sizeof(address);
    ASSERT_EQ(bind(silent.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(silent.get(), 8), 0);
    ASSERT_EQ(getsockname(silent.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string backend = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const size_t threads = ThreadsOutsideGrpc();
    {
      InProcessModuleHost host;
      ASSERT_TRUE(Load(host, R"({"agent_identity": {"backend_url": ")" + backend + R"("}})"));
      pollfd queued{silent.get(), POLLIN, 0};
      ASSERT_EQ(poll(&queued, 1, 20000), 1) << Dump();
    }  // stopped and unloaded
    EXPECT_TRUE(Eventually([&] { return ThreadsOutsideGrpc() <= threads; }))
        << ThreadsOutsideGrpc() << " threads besides gRPC's, " << threads << " before\n"
        << Dump();
  }));
}

// Two records of one library, the first with a class id the library does
// not have: that load unloads the library again, and the second record
// loads it anew in the same process. The modules are only loaded, not
// started, so no port is taken.
TEST(LlmProxyLibraryTest, ARecordOfAnUnknownClassLeavesTheLibraryToTheNextRecord) {
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  ScopedEnv key("KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY);
  LogCapture log;
  CopySignedFile(KORVA_LLMPROXY_LIBRARY, dir.Sub("libkorva_llmproxy.so"));
  WriteFileBytes(dir.Sub("policy.json"), R"({"modules": [
    {"id": "agent_rules", "uuid": "00000000-0000-0000-0000-000000000000",
     "location": "libkorva_llmproxy.so", "policy": {}},
    {"id": "llmproxy", "uuid": ")" + std::string(kClassId) + R"(",
     "location": "libkorva_llmproxy.so", "policy": {}}]})");
  InProcessModuleHost host;
  ASSERT_TRUE(host.Load(dir.path())) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Unable to load module agent_rules")) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Module llmproxy loaded successfully")) << log.Dump();
}

// A TLS client's first flight for `name`, made by OpenSSL into memory.
std::string ClientHelloFor(const std::string& name) {
  SSL_CTX* config = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(config);
  SSL_set_bio(ssl, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
  SSL_set_tlsext_host_name(ssl, name.c_str());
  SSL_connect(ssl);  // wants the server's answer, which never comes
  char* bytes = nullptr;
  const long size = BIO_get_mem_data(SSL_get_wbio(ssl), &bytes);
  std::string hello(bytes, static_cast<size_t>(size));
  SSL_free(ssl);
  SSL_CTX_free(config);
  return hello;
}

// The stop comes while TLS clients that sent their ClientHello, got the
// server's flight and went quiet have their handshakes under way: it ends
// them with the module.
TEST(LlmProxyFrameworkTest, TheStagedFrameworkRunsTheModuleAndStopsItOnSigint) {
  KORVA_REQUIRE_ROOT("the proxy module on its default ports");
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    StagedFramework stage(dir.Sub("stage"), true);
    ASSERT_TRUE(AllowTestClientsIn(stage.Path("policy.json")));
    PipedChild master(stage.Command({"debug"}));
    ASSERT_TRUE(master.started());
    for (const char* line : {"[llmproxy] Module is running", "[llmproxy] Init Root Ca",
                             "[llmproxy] Starting AI agent identity manager...",
                             "[llmproxy] Proxy server started on port 9011",
                             "[llmproxy] Dashboard server started on port 8081",
                             "Root CA generated successfully"}) {
      ASSERT_NE(master.WaitForText(line), "") << line << "\n" << master.Output();
    }
    const std::string hello = ClientHelloFor("localhost");
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (int i = 0; i < 8; ++i) {
      clients.push_back(std::make_unique<LoopbackClient>(9011));
      ASSERT_TRUE(clients.back()->connected());
      ASSERT_TRUE(clients.back()->Send(hello));
    }
    for (const std::unique_ptr<LoopbackClient>& client : clients) {
      // A handshake record: the server's flight has begun.
      EXPECT_EQ(client->Read(1), "\x16") << master.Output();
    }
    ASSERT_EQ(kill(master.pid(), SIGINT), 0);
    EXPECT_EQ(master.WaitForExit(), 0) << master.Output();
    EXPECT_NE(master.FindText("[llmproxy] Module shutdown completed"), std::string::npos)
        << master.Output();
  }));
}

// An upstream certificate for "localhost" that the proxy's upstream
// clients trust (`server` serves it), and a trust folder of the test's own
// for the module's root CA.
struct LocalhostUpstreamTrust {
  explicit LocalhostUpstreamTrust(const TempDir& dir)
      : key(MakeRsaKey()),
        pem(MakeCertPem(Spec(), key.get())),
        trust("SSL_CERT_FILE", Written(dir.Sub("upstream.pem"), pem)),
        no_trust_dir("SSL_CERT_DIR", dir.path()),
        anchors("KORVA_TRUST_ANCHOR_DIR", dir.Sub("anchors")),
        update("KORVA_TRUST_UPDATE_COMMAND", "/bin/true"),
        server(std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server)) {
    server->use_certificate(boost::asio::buffer(pem), boost::asio::ssl::context::pem);
    SSL_CTX_use_PrivateKey(server->native_handle(), key.get());
  }
  static TestCertSpec Spec() {
    TestCertSpec spec;
    spec.dns = {"localhost"};
    spec.valid_days = 36500;
    return spec;
  }
  static std::string Written(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    return path;
  }

  const KeyPtr key;
  const std::string pem;
  ScopedEnv trust, no_trust_dir, anchors, update;
  const std::shared_ptr<boost::asio::ssl::context> server;
};

// The path of the root CA the master's first start made; empty when it
// said none.
std::string RootCaPath(PipedChild& master) {
  const std::string marker = "Root CA generated successfully - Path: ";
  const std::string line = master.WaitForText(marker);
  return line.empty() ? line : line.substr(line.find(marker) + marker.size());
}

// The shipped policy (dashboard on, `vundo_loopback` true, no
// access-management backend, layer-2 authorisation off) with the test's
// hand-aimed clients and local upstreams allowed: curl, aimed at the proxy
// by hand and so without a redirect record, reaches local upstreams by
// name through the staged framework's listener, in plain HTTP and over
// TLS with a leaf the certificate manager signs, checked against the
// module's root CA.
TEST(LlmProxyFrameworkTest, CurlReachesUpstreamsThroughTheStagedFrameworkPlainAndOverTls) {
  KORVA_REQUIRE_ROOT("the proxy module on its default ports");
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  const LocalhostUpstreamTrust upstream_trust(dir);

  ASSERT_TRUE(RunInNetworkNamespace([&] {
    FakeHttpUpstream plain;
    FakeHttpUpstream secure(upstream_trust.server);
    StagedFramework stage(dir.Sub("stage"), true);
    ASSERT_TRUE(AllowTestClientsIn(stage.Path("policy.json")));
    PipedChild master(stage.Command({"debug"}));
    ASSERT_TRUE(master.started());
    ASSERT_NE(master.WaitForText("[llmproxy] Proxy server started on port 9011"), "")
        << master.Output();
    const std::string ca_path = RootCaPath(master);
    ASSERT_NE(ca_path, "") << master.Output();

    const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/hello";
    const ProgramRun direct =
        RunProgram({"curl", "-sS", "-i", "--proxy", "http://127.0.0.1:9011", plain_url});
    ASSERT_EQ(direct.exit_code, 0) << direct.output << "\n" << master.Output();
    EXPECT_EQ(direct.output.rfind("HTTP/1.1 200", 0), 0u) << direct.output;
    EXPECT_NE(direct.output.find("ok /hello"), std::string::npos) << direct.output;

    const std::string port = std::to_string(secure.port());
    const ProgramRun tls = RunProgram(
        {"curl", "-sS", "-i", "--cacert", ca_path, "--connect-to",
         "localhost:" + port + ":127.0.0.1:9011", "https://localhost:" + port + "/hello"});
    ASSERT_EQ(tls.exit_code, 0) << tls.output << "\n" << master.Output();
    EXPECT_NE(tls.output.find(" 200"), std::string::npos) << tls.output;
    EXPECT_NE(tls.output.find("ok /hello"), std::string::npos) << tls.output;
    EXPECT_EQ(plain.accepted(), 1);
    EXPECT_EQ(secure.accepted(), 1);
    // The master stops its module processes, which share its output.
    ASSERT_EQ(kill(master.pid(), SIGINT), 0);
    EXPECT_EQ(master.WaitForExit(), 0) << master.Output();
  }));
}

// One account's connections over its share of the places (here `nobody`,
// with 8 half-sent request heads, which no idle close makes room from,
// against a limit of 8 and a share of half) leave another account's
// request through the TLS path served: `nobody` holds 4, the rest of its
// connections are refused, and the request takes a free place.
TEST(LlmProxyFrameworkTest, OneAccountsConnectionsOverItsShareLeaveAnotherAccountsTlsRequestServed) {
  KORVA_REQUIRE_ROOT("the proxy module on its default ports, and connections as nobody");
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  const LocalhostUpstreamTrust upstream_trust(dir);

  ASSERT_TRUE(RunInNetworkNamespace([&] {
    FakeHttpUpstream plain;
    FakeHttpUpstream secure(upstream_trust.server);
    StagedFramework stage(dir.Sub("stage"), true);
    std::string policy = ReadFileBytes(stage.Path("policy.json"));
    const std::string shipped = R"("auto_start": true,)";
    const size_t at = policy.find(shipped);
    ASSERT_NE(at, std::string::npos);
    // `nobody` stands for an agent the driver sends here.
    policy.insert(at + shipped.size(),
                  R"( "max_connections": 8, "max_connections_uid_share": 50,)"
                  R"( "hand_aimed": {"enabled": true, "uids": [0, 65534]},)"
                  R"( "local_destinations": ["127.0.0.0/8", "::1"],)");
    WriteFileBytes(stage.Path("policy.json"), policy);
    PipedChild master(stage.Command({"debug"}));
    ASSERT_TRUE(master.started());
    ASSERT_NE(master.WaitForText("[llmproxy] Proxy server started on port 9011"), "")
        << master.Output();
    const std::string ca_path = RootCaPath(master);
    ASSERT_NE(ca_path, "") << master.Output();

    const std::string authority = "127.0.0.1:" + std::to_string(plain.port());
    OtherAccountClients held(9011, 8,
                             "GET http://" + authority + "/held HTTP/1.1\r\nHost: " + authority +
                                 "\r\n",
                             "");
    ASSERT_EQ(held.Served(), "11111111");
    ASSERT_NE(master.WaitForText("Connection share of 4 of 8 reached by one account"), "")
        << master.Output();

    const std::string port = std::to_string(secure.port());
    const ProgramRun tls = RunProgram({"curl", "-sS", "-i", "-m", "5", "--cacert", ca_path,
                                       "--connect-to", "localhost:" + port + ":127.0.0.1:9011",
                                       "https://localhost:" + port + "/hello"});
    ASSERT_EQ(tls.exit_code, 0) << tls.output << "\n" << master.Output();
    EXPECT_NE(tls.output.find(" 200"), std::string::npos) << tls.output;
    EXPECT_NE(tls.output.find("ok /hello"), std::string::npos) << tls.output;
    ASSERT_EQ(kill(master.pid(), SIGINT), 0);
    EXPECT_EQ(master.WaitForExit(), 0) << master.Output();
  }));
}

// The leaf the proxy presents to a TLS client naming `name`, checked for
// that name; the failure text otherwise.
std::string LeafCheck(const std::string& name) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ssl::context config(asio::ssl::context::tls_client);
  asio::ssl::stream<asio::ip::tcp::socket> client(io, config);
  boost::system::error_code error;
  client.next_layer().connect({asio::ip::address_v4::loopback(), 9011}, error);
  if (error) return name + ": connect: " + error.message();
  SSL_set_tlsext_host_name(client.native_handle(), name.c_str());
  client.handshake(asio::ssl::stream_base::client, error);
  if (error) return name + ": handshake: " + error.message();
  X509* leaf = SSL_get1_peer_certificate(client.native_handle());
  if (leaf == nullptr) return name + ": no certificate";
  const bool matches = X509_check_host(leaf, name.c_str(), name.size(), 0, nullptr) == 1;
  X509_free(leaf);
  return matches ? "" : name + ": a leaf for another name";
}

// The first connections to fifty names at once, once the module's root CA
// is made: each is handed a leaf for its own name.
TEST(LlmProxyFrameworkTest, FiftyFirstTlsConnectionsToFiftyNamesEachGetTheirOwnLeaf) {
  KORVA_REQUIRE_ROOT("the proxy module on its default ports");
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  ScopedEnv trust_anchors("KORVA_TRUST_ANCHOR_DIR", dir.Sub("anchors"));
  ScopedEnv trust_update("KORVA_TRUST_UPDATE_COMMAND", "/bin/true");
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    StagedFramework stage(dir.Sub("stage"), true);
    ASSERT_TRUE(AllowTestClientsIn(stage.Path("policy.json")));
    PipedChild master(stage.Command({"debug"}));
    ASSERT_TRUE(master.started());
    ASSERT_NE(master.WaitForText("[llmproxy] Proxy server started on port 9011"), "")
        << master.Output();
    ASSERT_NE(master.WaitForText("Root CA generated successfully"), "") << master.Output();
    constexpr int kNames = 50;
    std::vector<std::string> failures(kNames);
    std::vector<std::thread> clients;
    for (int i = 0; i < kNames; ++i) {
      clients.emplace_back(
          [&failures, i] { failures[i] = LeafCheck("host-" + std::to_string(i) + ".example"); });
    }
    for (std::thread& client : clients) client.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    ASSERT_EQ(kill(master.pid(), SIGINT), 0);
    EXPECT_EQ(master.WaitForExit(), 0) << master.Output();
  }));
}

}  // namespace
