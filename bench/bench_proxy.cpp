// The AI-traffic proxy beside mitmproxy (mitmdump in reverse mode), nginx
// as a TLS-terminating reverse proxy (the TLS scenarios) and the direct
// connection, all in front of the same nginx on 127.0.0.1, in one run.
// Load comes from wrk (HTTP/1.1) and h2load (HTTP/2), bounded in time or
// count. Each scenario runs with 1 KiB and 64 KiB bodies; our proxy runs
// with its connection log lines on and off. Printed: requests per second,
// p50 and p99 latency, processor time per 10k requests (user and system
// time of the serving process tree; ours: this process), and the ratios
// ours/mitmdump (requests per second), ours/nginx proxy (processor time per
// request, requests per second) and ours/direct (requests per second and
// p50). The scenarios held to targets run three times, the sides in turn,
// and print each side's medians; both proxies carry traffic once before the first measurement,
// so that no run waits for a leaf certificate.
//
// Two scenarios exercise the screening: OpenAI-style chat answers as
// server-sent events (POSTed chat requests, usage in the last event, the
// LLM audit recorded in memory) and MCP tool calls, each approved by a fake
// layer-2 gateway on 127.0.0.1 through the real binding library.
//
// Our proxy runs in this process (the module's connection serving on one
// single-threaded context per logical processor, as the module's runtime
// has them, flows recorded in the flow store, log lines dropped by the
// host); it reaches nginx by name, trusting nginx's certificate
// through SSL_CERT_FILE, as mitmdump does through its trusted-CA option.
#include <utility>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/ChildProcess.h"
#include "support/ProcessCpu.h"
#include "platform/LastError.h"
#include "proxy/flow_store.h"
#include "proxy/log_utils.h"
#include "screening/screening_services.h"
#include "support/CertFixtures.h"
#include "support/FakeScreeningServices.h"
#include "support/FakeL2Gateway.h"
#include "support/LoopbackPorts.h"
#include "support/ProgramRun.h"
#include "support/ProxyHarness.h"
#include "support/TempDir.h"
#include "vexl2auth/vexl2auth.h"

namespace {

using boost::asio::ip::tcp;

// The screening's services for the inspected scenarios: every client is
// an agent with a token, tool ids and audits are answered in memory, the
// permission requests go through the real binding to a fake gateway.
class BenchServices final : public korva::screening::ScreeningServices {
 public:
  explicit BenchServices(std::shared_ptr<korva::vexl2auth::Vexl2Auth> binding)
      : gateway_(korva::screening::gateway_over(std::move(binding))) {
    agent_.agent_type = "coder";
    agent_.device_id = "bench";
    agent_.agent_type_id = 7;
    agent_.jwt_token = "header.payload.signature";
  }
  std::shared_ptr<korva::screening::AccessService> access() const override { return access_; }
  std::shared_ptr<korva::screening::PermissionGateway> gateway() const override {
    return gateway_;
  }
  bool is_l2auth() const override { return true; }
  std::optional<korva::vex::AgentIdentityInfo> identity_for(
      const std::optional<tcp::endpoint>&) const override {
    return agent_;
  }

 private:
  std::shared_ptr<FakeAccessService> access_ = std::make_shared<FakeAccessService>();
  std::shared_ptr<korva::screening::PermissionGateway> gateway_;
  korva::vex::AgentIdentityInfo agent_;
};

// A host that drops what the module posts.
class QuietHost final : public korva::IKoModuleCallback {
 public:
  void AddRef() override {}
  void Release() override {}
  korva::IKoPayload* PostSyncCommand(const char*, korva::IKoPayload*, int32_t* result,
                                     int32_t) override {
    if (result) *result = 1;
    return nullptr;
  }
  void PostCommand(const char*, korva::IKoPayload*) override {}
  void PostEvent(const char*, korva::IKoPayload*) override {}
  void PostPolicy(const char*, korva::IKoPayload*) override {}
  void PostLog(const char*, int32_t) override {}
};

bool accepts(uint16_t port) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

// A server program running while the object lives.
class Server {
 public:
  Server(std::vector<std::string> argv, uint16_t port, const std::string& log) {
    LaunchSpec spec;
    spec.program = argv.front();
    spec.search_path = true;
    spec.argv = std::move(argv);
    spec.env = ChildProcess::CallerEnvironment();
    spec.stdin_fd = LaunchSpec::kDevNull;
    log_fd_ = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    spec.stdout_fd = log_fd_;
    spec.stderr_fd = log_fd_;
    child_ = ChildProcess::Start(spec);
    for (int i = 0; i < 300 && child_ && !accepts(port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ready_ = child_ && accepts(port);
  }
  ~Server() {
    if (child_ && child_->Wait(0) == WAIT_TIMEOUT) kill(child_->pid(), SIGTERM);
    if (child_ && child_->Wait(5000) == WAIT_TIMEOUT) kill(child_->pid(), SIGKILL);
    if (child_) child_->Wait(ChildProcess::kInfinite);
    if (log_fd_ >= 0) ::close(log_fd_);
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return child_ ? child_->pid() : 0; }

 private:
  std::unique_ptr<ChildProcess> child_;
  int log_fd_ = -1;
  bool ready_ = false;
};

struct Figures {
  double rps = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double requests = 0;
  double cpu_per_10k = 0;  // processor seconds the serving side used per 10k requests
  std::string failure;  // empty when every request succeeded
};

double to_ms(double value, const std::string& unit) {
  if (unit == "us") return value / 1000;
  if (unit == "s") return value * 1000;
  return value;
}

std::optional<std::smatch> find(const std::string& text, const std::string& pattern,
                                std::smatch& match) {
  if (std::regex_search(text, match, std::regex(pattern))) return match;
  return std::nullopt;
}

// wrk for 3 s with `connections` (10 by default) on 2 threads; `script`
// (Lua) may make the requests POSTs.
Figures run_wrk(const std::string& url, const std::vector<std::string>& headers,
                const std::string& script, int connections = 10) {
  std::vector<std::string> args = {"wrk", "-t2", "-c" + std::to_string(connections), "-d3s",
                                   "--latency"};
  if (!script.empty()) args.insert(args.end(), {"-s", script});
  for (const std::string& header : headers) args.insert(args.end(), {"-H", header});
  args.push_back(url);
  const ProgramRun run = RunProgram(args);
  Figures figures;
  std::smatch match;
  if (find(run.output, R"(Requests/sec:\s+([0-9.]+))", match)) figures.rps = std::stod(match[1]);
  if (find(run.output, R"((\d+) requests in)", match)) figures.requests = std::stod(match[1]);
  if (find(run.output, R"(\n\s+50%\s+([0-9.]+)(us|ms|s)\b)", match)) {
    figures.p50_ms = to_ms(std::stod(match[1]), match[2]);
  }
  if (find(run.output, R"(\n\s+99%\s+([0-9.]+)(us|ms|s)\b)", match)) {
    figures.p99_ms = to_ms(std::stod(match[1]), match[2]);
  }
  if (run.exit_code != 0 || figures.rps == 0) {
    figures.failure = "wrk failed";
  } else if (find(run.output, R"(Non-2xx or 3xx responses: (\d+))", match) ||
             find(run.output, R"(Socket errors: [^\n]*)", match)) {
    figures.failure = match[0];
  }
  return figures;
}

// h2load: 20000 requests on 10 connections, 10 streams each; latencies
// from its per-request log.
Figures run_h2load(const std::string& url, const std::vector<std::string>& headers,
                   const std::string& log) {
  std::vector<std::string> args = {"h2load", "-n", "20000", "-c", "10", "-m", "10",
                                   "--log-file=" + log};
  for (const std::string& header : headers) args.insert(args.end(), {"-H", header});
  args.push_back(url);
  const ProgramRun run = RunProgram(args);
  Figures figures;
  std::smatch match;
  if (find(run.output, R"(finished in [0-9.]+\w+, ([0-9.]+) req/s)", match)) {
    figures.rps = std::stod(match[1]);
  }
  if (find(run.output, R"(requests: (\d+) total)", match)) figures.requests = std::stod(match[1]);
  std::vector<double> micros;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    double start = 0, duration = 0;
    int status = 0;
    if (fields >> start >> status >> duration) micros.push_back(duration);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    figures.p50_ms = micros[micros.size() / 2] / 1000;
    figures.p99_ms = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)] / 1000;
  }
  if (!find(run.output, R"(20000 succeeded, 0 failed, 0 errored)", match)) {
    figures.failure = find(run.output, R"(requests: [^\n]*)", match) ? std::string(match[0])
                                                                      : "h2load failed";
  }
  return figures;
}

// Each figure's median over `runs` (the first failure kept).
Figures median(std::vector<Figures> runs) {
  auto middle = [&](double Figures::*field) {
    std::vector<double> values;
    for (const Figures& run : runs) values.push_back(run.*field);
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
  };
  Figures result;
  result.rps = middle(&Figures::rps);
  result.p50_ms = middle(&Figures::p50_ms);
  result.p99_ms = middle(&Figures::p99_ms);
  result.cpu_per_10k = middle(&Figures::cpu_per_10k);
  for (const Figures& run : runs) {
    if (result.failure.empty()) result.failure = run.failure;
  }
  return result;
}

std::string row(const std::string& name, const Figures& figures) {
  char cpu[48] = "";
  if (figures.cpu_per_10k > 0) {
    std::snprintf(cpu, sizeof(cpu), "  cpu %6.3f s/10k", figures.cpu_per_10k);
  }
  char line[200];
  std::snprintf(line, sizeof(line), "  %-14s %10.0f req/s  p50 %8.3f ms  p99 %8.3f ms%s  %s",
                name.c_str(), figures.rps, figures.p50_ms, figures.p99_ms, cpu,
                figures.failure.c_str());
  return line;
}

std::string ratio(double ours, double theirs) {
  if (ours <= 0 || theirs <= 0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f", ours / theirs);
  return text;
}

// Processor seconds used so far by the serving side: `process` and the
// processes below it, or this process (our proxy) for 0.
double serving_cpu_seconds(pid_t process) {
  if (process != 0) return ProcessTreeCpuSeconds(process);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

// An OpenAI-style streamed chat answer, usage in its last event.
constexpr char kSseAnswer[] =
    "data: {\"id\":\"c1\",\"model\":\"gpt-x\",\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
    "data: {\"id\":\"c1\",\"model\":\"gpt-x\",\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\n"
    "data: {\"id\":\"c1\",\"model\":\"gpt-x\",\"choices\":[],\"usage\":{\"prompt_tokens\":12,"
    "\"completion_tokens\":2}}\n\ndata: [DONE]\n\n";
constexpr char kMcpAnswer[] =
    R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"ok"}]}})";

// A wrk script that POSTs `body` as JSON.
std::string post_script(const std::string& path, const std::string& body) {
  std::ofstream(path) << "wrk.method = \"POST\"\nwrk.headers[\"Content-Type\"] = "
                         "\"application/json\"\nwrk.body = '"
                      << body << "'\n";
  return path;
}

// An argument runs only the scenarios whose name contains it.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  // 1000 client connections and as many upstream ones, in this process and
  // in wrk and nginx, which inherit the limit.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  TempDir dir;
  const std::string root = dir.path();
  std::filesystem::create_directories(root + "/www");
  std::ofstream(root + "/www/1k") << std::string(1024, 'a');
  std::ofstream(root + "/www/64k") << std::string(64 * 1024, 'b');

  // nginx's certificate, for localhost and 127.0.0.1, is the trust anchor
  // both proxies verify nginx with.
  KeyPtr key = MakeRsaKey();
  TestCertSpec spec;
  spec.dns = {"localhost"};
  spec.ip_bytes = {std::string("\x7f\x00\x00\x01", 4)};
  spec.valid_days = 36500;
  std::ofstream(root + "/cert.pem") << MakeCertPem(spec, key.get());
  std::ofstream(root + "/key.pem") << PrivateKeyPemOf(key.get());
  setenv("SSL_CERT_FILE", (root + "/cert.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", root.c_str(), 1);

  const int first = FreePortRange(6);
  if (first == 0) {
    std::fprintf(stderr, "no free ports\n");
    return 1;
  }
  const uint16_t nginx_plain = static_cast<uint16_t>(first);
  const uint16_t nginx_tls = nginx_plain + 1;
  const uint16_t nginx_h2c = nginx_plain + 2;
  const uint16_t mitm_plain = nginx_plain + 3;
  const uint16_t mitm_tls = nginx_plain + 4;
  const uint16_t nginx_proxy_tls = nginx_plain + 5;
  const std::string p = std::to_string(nginx_plain), t = std::to_string(nginx_tls),
                    c = std::to_string(nginx_h2c);
  std::ofstream(root + "/nginx.conf")
      << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes 2;\ndaemon off;\n"
      << "pid " << root << "/nginx.pid;\nerror_log " << root << "/nginx-error.log;\n"
      << "events { worker_connections 4096; }\nhttp {\n  access_log off;\n"
      << "  client_body_temp_path " << root << "/t1; proxy_temp_path " << root << "/t2;\n"
      << "  fastcgi_temp_path " << root << "/t3; uwsgi_temp_path " << root << "/t4;\n"
      << "  scgi_temp_path " << root << "/t5;\n  keepalive_requests 1000000;\n"
      << "  server { listen 127.0.0.1:" << p << "; root " << root << "/www;\n"
      << "    location = /sse { default_type text/event-stream; return 200 '" << kSseAnswer
      << "'; }\n"
      << "    location = /mcp { default_type application/json; return 200 '" << kMcpAnswer
      << "'; }\n  }\n"
      << "  server { listen 127.0.0.1:" << t << " ssl http2; root " << root << "/www;\n"
      << "    ssl_certificate " << root << "/cert.pem; ssl_certificate_key " << root
      << "/key.pem; }\n"
      << "  server { listen 127.0.0.1:" << c << " http2; root " << root << "/www; }\n}\n";
  Server nginx({"nginx", "-c", root + "/nginx.conf", "-e", root + "/nginx-error.log"},
               nginx_tls, root + "/nginx.log");
  // nginx doing our proxy's job: it ends the client's TLS (HTTP/1.1 or
  // HTTP/2), verifies the upstream's certificate and reuses its upstream
  // TLS connections; answers are buffered in memory, never in a file.
  std::filesystem::create_directories(root + "/proxy");
  std::ofstream(root + "/nginx-proxy.conf")
      << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes auto;\ndaemon off;\n"
      << "pid " << root << "/nginx-proxy.pid;\nerror_log " << root << "/nginx-proxy-error.log;\n"
      << "events { worker_connections 4096; }\nhttp {\n  access_log off;\n"
      << "  client_body_temp_path " << root << "/proxy/t1; proxy_temp_path " << root
      << "/proxy/t2;\n  fastcgi_temp_path " << root << "/proxy/t3; uwsgi_temp_path " << root
      << "/proxy/t4;\n  scgi_temp_path " << root << "/proxy/t5;\n  keepalive_requests 1000000;\n"
      << "  upstream bench_upstream { server 127.0.0.1:" << t
      << "; keepalive 64; keepalive_requests 1000000; }\n"
      << "  server { listen 127.0.0.1:" << nginx_proxy_tls << " ssl http2;\n"
      << "    ssl_certificate " << root << "/cert.pem; ssl_certificate_key " << root
      << "/key.pem;\n    location / {\n      proxy_pass https://bench_upstream;\n"
      << "      proxy_http_version 1.1; proxy_set_header Connection \"\";\n"
      << "      proxy_set_header Host localhost:" << t << ";\n"
      << "      proxy_ssl_verify on; proxy_ssl_trusted_certificate " << root << "/cert.pem;\n"
      << "      proxy_ssl_name localhost; proxy_ssl_server_name on; proxy_ssl_session_reuse on;\n"
      << "      proxy_buffer_size 16k; proxy_buffers 8 16k; proxy_max_temp_file_size 0;\n"
      << "    }\n  }\n}\n";
  Server nginx_proxy(
      {"nginx", "-c", root + "/nginx-proxy.conf", "-e", root + "/nginx-proxy-error.log"},
      nginx_proxy_tls, root + "/nginx-proxy.log");
  const std::vector<std::string> mitm_common = {
      "-q", "--listen-host", "127.0.0.1", "--set", "confdir=" + root + "/mitm",
      "--set", "ssl_verify_upstream_trusted_ca=" + root + "/cert.pem"};
  std::vector<std::string> plain_args = {"mitmdump", "-p", std::to_string(mitm_plain),
                                         "--mode", "reverse:http://127.0.0.1:" + p};
  plain_args.insert(plain_args.end(), mitm_common.begin(), mitm_common.end());
  std::vector<std::string> tls_args = {"mitmdump", "-p", std::to_string(mitm_tls), "--mode",
                                       "reverse:https://localhost:" + t};
  tls_args.insert(tls_args.end(), mitm_common.begin(), mitm_common.end());
  Server mitm_for_plain(plain_args, mitm_plain, root + "/mitm-plain.log");
  Server mitm_for_tls(tls_args, mitm_tls, root + "/mitm-tls.log");
  if (!nginx.ready() || !nginx_proxy.ready() || !mitm_for_plain.ready() ||
      !mitm_for_tls.ready()) {
    std::fprintf(stderr,
                 "a peer did not start (nginx %d, nginx proxy %d, mitmdump %d/%d); logs in %s\n",
                 nginx.ready(), nginx_proxy.ready(), mitm_for_plain.ready(), mitm_for_tls.ready(),
                 root.c_str());
    return 1;
  }

  boost::asio::thread_pool store_pool(1);
  korva::flow_store::init(1000, 65536, store_pool.get_executor());
  korva::ModulePolicy policy;
  policy.proxy.vundo_loopback = false;
  policy = WithTestClients(std::move(policy));
  QuietHost host;
  const int contexts = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  ProxyHarness ours(policy, &host, contexts);
  // The same proxy with the dashboard off: nothing is recorded.
  korva::ModulePolicy no_dashboard = policy;
  no_dashboard.dashboard.enabled = false;
  ProxyHarness ours_no_dashboard(no_dashboard, &host, contexts);
  const std::string o = std::to_string(ours.port());
  const std::string od = std::to_string(ours_no_dashboard.port());
  const std::string m = std::to_string(mitm_plain), mt = std::to_string(mitm_tls);
  const std::string np = std::to_string(nginx_proxy_tls);
  const pid_t self = 0, mp = mitm_for_plain.pid(), mtp = mitm_for_tls.pid(), up = nginx.pid(),
              npp = nginx_proxy.pid();

  // Where a scenario's requests go, and whose processor time serves them.
  struct Target {
    std::string base;
    std::vector<std::string> headers;
    pid_t process;  // 0: this process (our proxy)
  };
  enum Side : size_t { kOurs, kMitm, kDirect, kNginxProxy };
  struct Scenario {
    std::string name;
    bool h2;
    // Ours, mitmdump, direct and (TLS only) the nginx proxy.
    std::vector<Target> targets;
    bool target_scenario;  // held to the 20x / 1.5x targets
    std::vector<std::string> paths;
    std::string script;  // wrk's Lua script; empty: GET
    bool inspected;      // ours runs with the screening's bench services
  };
  const std::string chat_script = post_script(
      root + "/chat.lua",
      R"({"model":"gpt-x","stream":true,"messages":[{"role":"user","content":"hi"}]})");
  const std::string tool_script = post_script(
      root + "/tool.lua",
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read","arguments":{}}})");
  const std::vector<std::string> kSizes = {"/1k", "/64k"};
  const std::vector<Scenario> scenarios = {
      {"plain HTTP/1.1 keep-alive", false,
       {{"http://127.0.0.1:" + o, {"Host: 127.0.0.1:" + p}, self},
        {"http://127.0.0.1:" + m, {}, mp},
        {"http://127.0.0.1:" + p, {}, up}},
       false, kSizes, "", false},
      {"TLS HTTP/1.1 keep-alive", false,
       {{"https://127.0.0.1:" + o, {"Host: localhost:" + t}, self},
        {"https://127.0.0.1:" + mt, {}, mtp},
        {"https://127.0.0.1:" + t, {}, up},
        {"https://127.0.0.1:" + np, {}, npp}},
       true, kSizes, "", false},
      {"TLS HTTP/2 multiplexed", true,
       {{"https://127.0.0.1:" + o, {":authority: localhost:" + t}, self},
        {"https://127.0.0.1:" + mt, {}, mtp},
        {"https://127.0.0.1:" + t, {}, up},
        {"https://127.0.0.1:" + np, {}, npp}},
       true, kSizes, "", false},
      {"h2c prior knowledge", true,
       {{"http://127.0.0.1:" + o, {":authority: 127.0.0.1:" + p}, self},
        {"http://127.0.0.1:" + m, {}, mp},
        {"http://127.0.0.1:" + c, {}, up}},
       false, kSizes, "", false},
      {"TLS new connection a request", false,
       {{"https://127.0.0.1:" + o, {"Host: localhost:" + t, "Connection: close"}, self},
        {"https://127.0.0.1:" + mt, {"Connection: close"}, mtp},
        {"https://127.0.0.1:" + t, {"Connection: close"}, up},
        {"https://127.0.0.1:" + np, {"Connection: close"}, npp}},
       false, kSizes, "", false},
      {"plain HTTP/1.1 server-sent-event chat answers", false,
       {{"http://127.0.0.1:" + o, {"Host: 127.0.0.1:" + p}, self},
        {"http://127.0.0.1:" + m, {}, mp},
        {"http://127.0.0.1:" + p, {}, up}},
       false, {"/sse"}, chat_script, true},
      {"plain HTTP/1.1 MCP tool calls approved by the gateway", false,
       {{"http://127.0.0.1:" + o, {"Host: 127.0.0.1:" + p}, self},
        {"http://127.0.0.1:" + m, {}, mp},
        {"http://127.0.0.1:" + p, {}, up}},
       false, {"/mcp"}, tool_script, true},
  };

  // The gateway approves every request; the binding reaches it on 127.0.0.1.
  FakeL2Gateway gateway([](const FakeL2Gateway::Request&) -> std::optional<uint32_t> {
    return 1u;
  });
  korva::Vexl2AuthConfig gateway_config;
  gateway_config.dll_name = KORVA_VEXL2AUTH;
  gateway_config.server_ip = "127.0.0.1";
  gateway_config.dst_port = gateway.port();
  auto binding = korva::vexl2auth::Vexl2Auth::create(gateway_config, "");
  if (!binding) {
    std::fprintf(stderr, "the layer-2 binding did not load\n");
    return 1;
  }
  const auto bench_services = std::make_shared<BenchServices>(binding);

  int log_index = 0;
  auto measure = [&](const Scenario& scenario, size_t which, const std::string& path) {
    const Target& target = scenario.targets[which];
    const double before = serving_cpu_seconds(target.process);
    Figures figures =
        scenario.h2 ? run_h2load(target.base + path, target.headers,
                                 root + "/h2load-" + std::to_string(log_index++))
                    : run_wrk(target.base + path, target.headers, scenario.script);
    if (figures.requests > 0) {
      figures.cpu_per_10k =
          (serving_cpu_seconds(target.process) - before) / figures.requests * 10000;
    }
    return figures;
  };
  // Leaves for both proxies, and their first upstream connections.
  korva::log_utils::set_log_flags(false, false, false);
  run_wrk("https://127.0.0.1:" + o + "/1k", scenarios[1].targets[kOurs].headers, "");
  run_wrk("https://127.0.0.1:" + od + "/1k", scenarios[1].targets[kOurs].headers, "");

  std::printf(
      "AI-traffic proxy vs mitmdump 8 vs nginx as a TLS reverse proxy vs direct, nginx "
      "upstream, 127.0.0.1\n");
  for (const Scenario& scenario : scenarios) {
    if (scenario.name.find(only) == std::string::npos) continue;
    korva::screening::set_process_services_for_testing(
        scenario.inspected ? bench_services : nullptr);
    for (const std::string& path : scenario.paths) {
      const bool with_nginx_proxy = scenario.targets.size() > kNginxProxy;
      std::vector<Figures> logged_runs, quiet_runs, mitm_runs, direct_runs, nginx_proxy_runs;
      for (int round = 0; round < (scenario.target_scenario ? 3 : 1); ++round) {
        korva::log_utils::set_log_flags(true, false, false);
        logged_runs.push_back(measure(scenario, kOurs, path));
        korva::log_utils::set_log_flags(false, false, false);
        quiet_runs.push_back(measure(scenario, kOurs, path));
        mitm_runs.push_back(measure(scenario, kMitm, path));
        direct_runs.push_back(measure(scenario, kDirect, path));
        if (with_nginx_proxy) nginx_proxy_runs.push_back(measure(scenario, kNginxProxy, path));
      }
      const Figures logged = median(logged_runs), quiet = median(quiet_runs),
                    mitm = median(mitm_runs), direct = median(direct_runs);
      const char* targets = "";
      if (scenario.target_scenario) {
        targets = path == "/1k"
                      ? " (targets: >= 20x mitmdump, >= 0.5x direct req/s, p50 <= 2x direct; "
                        "medians of 3)"
                      : " (targets: >= 20x mitmdump, >= 0.8x direct req/s, p50 <= 1.2x direct; "
                        "medians of 3)";
      }
      std::printf("%s, %s body%s\n", scenario.name.c_str(), path.c_str() + 1, targets);
      std::printf("%s\n%s\n%s\n%s\n", row("korva (logs)", logged).c_str(),
                  row("korva (quiet)", quiet).c_str(), row("mitmdump", mitm).c_str(),
                  row("direct", direct).c_str());
      std::printf(
          "  ratio korva/mitmdump req/s: %s (logs %s); korva/direct req/s: %s (logs %s), "
          "p50: %s (logs %s)\n",
          ratio(quiet.rps, mitm.rps).c_str(), ratio(logged.rps, mitm.rps).c_str(),
          ratio(quiet.rps, direct.rps).c_str(), ratio(logged.rps, direct.rps).c_str(),
          ratio(quiet.p50_ms, direct.p50_ms).c_str(), ratio(logged.p50_ms, direct.p50_ms).c_str());
      if (with_nginx_proxy) {
        const Figures nginx_proxied = median(nginx_proxy_runs);
        std::printf("%s\n", row("nginx proxy", nginx_proxied).c_str());
        std::printf(
            "  ratio korva/nginx proxy cpu per request: %s (logs %s%s), req/s: %s (logs %s%s); "
            "korva/direct cpu per request: %s\n",
            ratio(quiet.cpu_per_10k, nginx_proxied.cpu_per_10k).c_str(),
            ratio(logged.cpu_per_10k, nginx_proxied.cpu_per_10k).c_str(),
            scenario.target_scenario ? "; target <= 2" : "",
            ratio(quiet.rps, nginx_proxied.rps).c_str(),
            ratio(logged.rps, nginx_proxied.rps).c_str(),
            scenario.target_scenario && !scenario.h2 && path == "/1k" ? "; target >= 0.8" : "",
            ratio(quiet.cpu_per_10k, direct.cpu_per_10k).c_str());
      }
      if (&scenario == &scenarios.front()) {
        const Figures off = run_wrk("http://127.0.0.1:" + od + path,
                                    scenario.targets[kOurs].headers, scenario.script);
        std::printf("%s\n  ratio korva dashboard on/off req/s: %s, p50: %s\n",
                    row("korva (quiet, no dashboard)", off).c_str(), ratio(quiet.rps, off.rps).c_str(),
                    ratio(quiet.p50_ms, off.p50_ms).c_str());
      }
      std::fflush(stdout);
    }
  }

  // Keep-alive throughput as the number of connections grows: the figure
  // at 1000 beside the best at 10-100 (target: at least 0.8).
  const std::vector<int> kConnections = {10, 100, 1000};
  for (const Scenario* scenario : {&scenarios[0], &scenarios[1]}) {
    const std::string name = scenario->name + " by connections";
    if (name.find(only) == std::string::npos) continue;
    korva::screening::set_process_services_for_testing(nullptr);
    korva::log_utils::set_log_flags(false, false, false);
    std::printf("%s, 1k body\n", name.c_str());
    for (size_t which : {size_t{kOurs}, size_t{kDirect}}) {
      const std::string& base = scenario->targets[which].base;
      const std::vector<std::string>& headers = scenario->targets[which].headers;
      double peak = 0;
      double at_most = 0;
      for (int connections : kConnections) {
        const Figures figures = run_wrk(base + "/1k", headers, "", connections);
        std::printf("%s\n", row((which == 0 ? "korva -c" : "direct -c") +
                                    std::to_string(connections),
                                figures)
                                .c_str());
        if (connections < kConnections.back()) peak = std::max(peak, figures.rps);
        at_most = figures.rps;
      }
      std::printf("  ratio %s at 1000 / peak at 10-100: %s (target >= 0.80)\n",
                  which == 0 ? "korva" : "direct", ratio(at_most, peak).c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
