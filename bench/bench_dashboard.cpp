// The dashboard's GET /flows with a full store: 1000 flows whose request
// and response bodies hold 64 KiB each (the default limits), over one
// keep-alive connection. Prints the round trip (p50_us, p99_us), the answer
// size and the process's peak RSS (peak_rss_mib, the store and one answer
// in flight included). There is no peer: the figures stand alone.
#include <utility>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "dashboard/server.h"
#include "proxy/flow_store.h"
#include "support/LatencyCounters.h"
#include "support/RatioReporter.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

constexpr size_t kFlows = 1000;
constexpr size_t kBodyBytes = 65536;

class FullDashboard {
 public:
  FullDashboard() {
    asio::io_context probe_io;
    tcp::acceptor probe(probe_io, {asio::ip::address_v4::loopback(), 0});
    config_.port = probe.local_endpoint().port();
    config_.flows_dir = "/nonexistent";
    // The access token is made in a state folder of the run's own.
    setenv("KORVA_STATE_DIR", state_.c_str(), 1);
    probe.close();
    for (size_t i = 0; i < kFlows; ++i) {
      korva::Flow flow = korva::flow_data::new_flow(korva::flow_data::next_flow_id());
      flow.host = "api.example.test";
      flow.request_headers = {{"content-type", "application/json"}, {"authorization", "***"}};
      flow.raw_request = std::string(kBodyBytes, 'q');
      flow.raw_response = std::string(kBodyBytes, 'r');
      asio::co_spawn(io_, store_->add_flow(std::move(flow)), asio::use_future);
    }
    asio::co_spawn(io_, korva::dashboard::server::run(store_, config_), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~FullDashboard() {
    io_.stop();
    thread_.join();
    blocking_.join();
    std::error_code ignored;
    std::filesystem::remove_all(state_, ignored);
  }
  uint16_t port() const { return config_.port; }
  // The access token, once the server has started.
  std::string token() const {
    std::string line;
    std::getline(std::ifstream(state_ + "/llmproxy/dashboard.token"), line);
    return line;
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::thread_pool blocking_{1};
  std::shared_ptr<korva::FlowStore> store_ =
      std::make_shared<korva::FlowStore>(kFlows, kBodyBytes, blocking_.get_executor());
  korva::DashboardConfig config_;
  std::thread thread_;
  std::string state_ = [] {
    char folder[] = "/tmp/korva-bench-dashboard-XXXXXX";
    return std::string(mkdtemp(folder) ? folder : "/nonexistent");
  }();
};

void GetFlows(benchmark::State& state) {
  static FullDashboard dashboard;
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  for (int attempt = 0; attempt < 500; ++attempt) {
    socket.connect({asio::ip::address_v4::loopback(), dashboard.port()}, error);
    if (!error) break;
    socket = tcp::socket(io);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (error) return state.SkipWithError("dashboard did not start");
  http::request<http::empty_body> request(http::verb::get, "/flows", 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(dashboard.port()));
  request.set(http::field::authorization, "Bearer " + dashboard.token());
  boost::beast::flat_buffer buffer;
  std::vector<double> micros;
  size_t answer_bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    http::write(socket, request);
    http::response_parser<http::string_body> parser;
    parser.body_limit(1ull << 32);
    http::read(socket, buffer, parser);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    answer_bytes = parser.get().body().size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer_bytes));
  SetLatencyCounters(state, micros);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["answer_mib"] = static_cast<double>(answer_bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

BENCHMARK(GetFlows)->Name("korva/dashboard_get_flows_full_store")->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv); }
