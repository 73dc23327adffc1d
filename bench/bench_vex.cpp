// The access-management client's unary call against the fake server in
// this process, beside a plain synchronous gRPC C++ stub to the same server
// (the floor). Each iteration makes kCallsPerIteration agent-information
// queries spread over N concurrent callers:
//  - korva: N coroutines on one runtime thread calling VexClient;
//  - grpc_sync: N threads calling the generated stub's blocking method.
// The median and 99th percentile per call are the p50_us and p99_us
// counters.
#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "agent_info_query.grpc.pb.h"
#include "support/FakeVexServer.h"
#include "support/LatencyCounters.h"
#include "support/RatioReporter.h"
#include "vex_client/src/lib/vex_client.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCallsPerIteration = 256;
constexpr char kInfoPath[] = "/AgentInfoQuery.AgentInfoQueryService/AgentInfoQueryOper";

double MicrosSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

FakeVexServer& Server() {
  static FakeVexServer* server = [] {
    auto* s = new FakeVexServer;
    AgentInfoQuery::AgentInfoQueryRsp rsp;
    auto* result = rsp.add_rsp_list();
    result->set_msg("ok");
    result->set_jwt_data("eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ0In0.c2lnbmF0dXJl");
    s->Script(kInfoPath, {{{rsp.SerializeAsString()}}});
    return s;
  }();
  return *server;
}

AgentInfoQuery::AgentInfoQueryParam Param() {
  AgentInfoQuery::AgentInfoQueryParam param;
  param.set_agent_type("claude-code");
  param.set_device_id("device-1");
  param.set_user_name("user");
  param.set_ip_address("127.0.0.1");
  return param;
}

// The runtime the client's coroutines run on, and one connected client.
struct KorvaSide {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  std::optional<vex_client::VexClient> client;

  KorvaSide() {
    std::promise<void> ready;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          auto connected = co_await vex_client::VexClient::connect(Server().address(), 10);
          if (connected) client.emplace(std::move(connected.value()));
          ready.set_value();
        },
        boost::asio::detached);
    ready.get_future().get();
  }
  ~KorvaSide() {
    io.stop();
    thread.join();
  }
};

void BM_Korva(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  KorvaSide side;
  if (!side.client) {
    state.SkipWithError("no connection");
    return;
  }
  std::vector<double> micros;
  std::mutex micros_mutex;
  int64_t failures = 0;
  for (auto _ : state) {
    std::promise<void> done;
    int remaining = callers;
    int left = kCallsPerIteration;
    for (int c = 0; c < callers; ++c) {
      boost::asio::co_spawn(
          side.io,
          [&]() -> boost::asio::awaitable<void> {
            while (left > 0) {  // all callers run on the runtime's one thread
              --left;
              auto start = Clock::now();
              auto result = co_await side.client->agent_info_query(Param());
              double took = MicrosSince(start);
              if (!result) ++failures;
              std::lock_guard<std::mutex> lock(micros_mutex);
              micros.push_back(took);
            }
            if (--remaining == 0) done.set_value();
          },
          boost::asio::detached);
    }
    done.get_future().get();
  }
  if (failures > 0) state.SkipWithError("calls failed");
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
  SetLatencyCounters(state, micros);
}

void BM_GrpcSync(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto channel =
      grpc::CreateCustomChannel(Server().address(), grpc::InsecureChannelCredentials(), args);
  auto stub = AgentInfoQuery::AgentInfoQueryService::NewStub(channel);
  std::vector<double> micros;
  std::mutex micros_mutex;
  std::atomic<int64_t> failures{0};
  for (auto _ : state) {
    std::atomic<int> left{kCallsPerIteration};
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
      threads.emplace_back([&] {
        std::vector<double> mine;
        while (left.fetch_sub(1) > 0) {
          AgentInfoQuery::AgentInfoQueryReq request;
          *request.add_param_list() = Param();
          AgentInfoQuery::AgentInfoQueryRsp response;
          grpc::ClientContext context;
          auto start = Clock::now();
          grpc::Status status = stub->AgentInfoQueryOper(&context, request, &response);
          mine.push_back(MicrosSince(start));
          if (!status.ok()) ++failures;
        }
        std::lock_guard<std::mutex> lock(micros_mutex);
        micros.insert(micros.end(), mine.begin(), mine.end());
      });
    }
    for (auto& t : threads) t.join();
  }
  if (failures > 0) state.SkipWithError("calls failed");
  state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
  SetLatencyCounters(state, micros);
}

}  // namespace

int main(int argc, char** argv) {
  for (int callers : {1, 16, 64}) {
    std::string name = "unary/callers:" + std::to_string(callers);
    benchmark::RegisterBenchmark(("korva/" + name).c_str(), BM_Korva)
        ->Arg(callers)->UseRealTime()->MinTime(1.0);
    benchmark::RegisterBenchmark(("grpc_sync/" + name).c_str(), BM_GrpcSync)
        ->Arg(callers)->UseRealTime()->MinTime(1.0);
  }
  return RunBenchmarksWithRatios(argc, argv);
}
