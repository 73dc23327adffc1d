// The framework's own cost: routing inside a process and across the master.
//
// In-process (a module manager with recorder modules from the signed test
// library, this process):
//  - commands: commands posted by a module and delivered to the module the
//    routing names; one batch of kBatch and a synchronous flush per item
//    group, so delivery is inside the measured time;
//  - fanout_<n>: events delivered to each of n destinations of their route.
// Across processes (a master, started as "--master <folder>", whose module
// answers; and here the framework's slave process object, KoProcessSlave,
// with its module manager, IPC client, queue and worker):
//  - sync_roundtrip: a module of the slave sends a command with
//    PostSyncCommand; it goes to the master, whose routing gives it to its
//    module, and the answer comes back the same way. p50_us and p99_us.
// Beside them, measured in the same run:
//  - ipc_raw/sync_roundtrip: a synchronous send of the bare IPC client to an
//    IPC server ("--raw <folder>", the master's handler with its worker)
//    answering at once: the round trip without the framework.
// After the runs every figure is printed beside the raw round trip; the
// ratio is what the framework adds. Every process logs at info level to a
// file, as the framework runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/IpcClientReceiver.h"
#include "framework/KoIpcMsgHandler.h"
#include "framework/KoModuleLoader.h"
#include "framework/KoModuleManager.h"
#include "framework/KoProcessMaster.h"
#include "framework/KoProcessSlave.h"
#include "framework/PolicyManager.h"
#include "framework/PolicyParser.h"
#include "ipc/IpcGrpcClient.h"
#include "ipc/IpcPort.h"
#include "ipc/IpcServer.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "platform/ChildProcess.h"
#include "support/FileFixtures.h"
#include "support/IpcReceiverFunction.h"
#include "support/BenchPeer.h"
#include "support/LatencyCounters.h"
#include "support/RatioReporter.h"
#include "support/SignedFiles.h"

namespace {

namespace fs = std::filesystem;
using korva::IKoPayload;
using korva::KoObjectPtr;
using korva::KoPayload;
using KorvaIPCModule::IPCMsg;

constexpr int64_t kBatch = 1000;
constexpr size_t kPayloadBytes = 128;
constexpr int32_t kAnswerTimeoutMs = 30000;
constexpr char kLibrary[] = "librecorder.so";

korva::KeyMaterialPaths PathsIn(const std::string& folder) {
  return {folder + FComponentPath, folder + SFactorPath, folder + TMaterialPath};
}

void LogToFile(const std::string& folder, const std::string& name) {
  LogUtils::GetInstance()->Init(folder + "/" + name, KORVA_LOG_INFO, kLogOutputFile, 100, 1);
}

// A recorder module record; `policy` is its policy object.
std::string Module(const std::string& id, const std::string& policy = "{}") {
  return R"({"id": ")" + id + R"(", "uuid": "recorder", "location": ")" + kLibrary +
         R"(", "policy": )" + policy + "}";
}

// A framework folder with `policy` and the signed recorder library.
void MakeFrameworkFolder(const std::string& folder, const std::string& policy) {
  CopySignedFile(KORVA_TEST_RECORDER_MODULE, folder + "/" + kLibrary);
  WriteFileBytes(folder + "/policy.json", policy);
}

KoObjectPtr<KoPayload> Payload(const char* name) {
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  const std::string data(kPayloadBytes, 'x');
  payload->SetData(name, data.data(), static_cast<uint32_t>(data.size()));
  return payload;
}

// The port the server in `ipc_folder` recorded; waits for it.
int WaitForPort(const std::string& ipc_folder) {
  korva::IpcPort file;
  file.mFolder = ipc_folder;
  for (int attempt = 0; attempt < 60000; ++attempt) {
    file.mPort = 0;
    file.LoadPort();
    if (file.mPort != 0) return file.mPort;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

void WaitForEndOfInput() {
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
}

// --master <folder>: the master with the answering module "echo".
int RunMaster(const std::string& folder) {
  LogToFile(folder, "master");
  korva::IpcInfo ipc;
  ipc.conf_location = "ipc";
  ipc.default_port = 0;
  ipc.default_port_range = 1;
  auto master = std::make_shared<korva::KoProcessMaster>(folder, ipc);
  if (!master->Init()) return 1;
  master->Run();
  std::printf("ready %d\n", WaitForPort(folder + "/ipc"));
  std::fflush(stdout);
  WaitForEndOfInput();
  master->Stop();
  return 0;
}

// --raw <folder>: an IPC server whose handler answers every command that
// carries a uid at once.
int RunRaw(const std::string& folder) {
  fs::create_directories(folder);
  LogToFile(folder, "raw");
  auto server = std::make_shared<korva::IpcServer>(folder);
  auto answerer = std::make_shared<IpcReceiverFunction>([server](const IPCMsg& msg) {
    if (msg.type() != IPCMsg::COMMAND || msg.uid().empty()) return;
    IPCMsg answer = msg;
    answer.set_type(IPCMsg::EVENT);
    server->Send(msg.source(), answer);
  });
  server->RegisterDefaultHandle(std::make_shared<korva::KoIpcMsgHandler>(answerer));
  server->Start(PathsIn(folder), 0, 1, false);
  std::printf("ready %d\n", WaitForPort(folder));
  std::fflush(stdout);
  WaitForEndOfInput();
  server->Stop();
  return 0;
}

struct NoOwner : korva::IpcClientReceiver {
  void ReceiveIpcMsg(IPCMsg&) override {}
};

// The slave process object of the framework, run on a thread of this
// process as its main thread runs it, so that the benchmark can act as one
// of its modules.
class Slave {
 public:
  static constexpr char kProcessId[] = "s1";

  // `framework` holds the policy with the IPC configuration and the product
  // folder products/bench.
  explicit Slave(const std::string& framework)
      : slave_(std::make_shared<korva::KoProcessSlave>(framework, "bench", kProcessId, false)) {
    korva::PolicyManager policy(std::make_unique<korva::PolicyParser>());
    if (!policy.LoadPolicyFile((framework + "/policy.json").c_str()) ||
        !slave_->Init(policy.GetPolicy())) {
      std::abort();
    }
    run_ = std::thread([slave = slave_] { slave->Run(); });
  }
  ~Slave() {
    slave_->Shutdown();
    run_.join();
  }

  korva::KoModuleManager& manager() { return *slave_->module_manager(); }

 private:
  std::shared_ptr<korva::KoProcessSlave> slave_;
  std::thread run_;
};

// The scratch folder and everything that runs for the whole benchmark run.
class Session {
 public:
  static Session& Get() {
    static Session* session = new Session();
    return *session;
  }

  korva::KoModuleManager& local() { return *local_; }

  korva::KoModuleManager& slave() {
    if (!slave_) StartCrossProcess();
    return slave_->manager();
  }
  korva::IpcGrpcClient& raw() {
    if (!raw_) StartRaw();
    return *raw_;
  }

  void Stop() {
    local_->Shutdown();
    slave_.reset();
    if (raw_) raw_->Stop();
    master_.reset();
    rawPeer_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

 private:
  Session() {
    const char* tmp = getenv("TMPDIR");
    folder_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korva-bench-XXXXXX";
    if (mkdtemp(folder_.data()) == nullptr) std::abort();
    setenv("KORVA_STATE_DIR", (folder_ + "/state").c_str(), 1);
    setenv("KORVA_RUN_DIR", (folder_ + "/run").c_str(), 1);
    setenv("KORVA_PUBLISHER_KEY", KORVA_PUBLISHER_PUBLIC_KEY, 1);
    LogToFile(folder_, "bench");
    StartLocal();
  }

  // sink takes the commands, d0..d15 the events, flush answers.
  void StartLocal() {
    const std::string folder = folder_ + "/local";
    std::string modules = Module("sink") + ", " + Module("flush", R"({"answer": {}})");
    std::string fan16;
    for (int i = 0; i < 16; ++i) {
      const std::string id = "d" + std::to_string(i);
      modules += ", " + Module(id);
      fan16 += std::string(i == 0 ? "" : ", ") + "\"" + id + "\"";
    }
    MakeFrameworkFolder(folder, R"({"modules": [)" + modules + R"(], "routing": {
        "commands": [{"command": "CMD", "destination": "sink"},
                     {"command": "FLUSH", "destination": "flush"}],
        "events": [{"event": "FAN1", "destinations": ["d0"]},
                   {"event": "FAN4", "destinations": ["d0", "d1", "d2", "d3"]},
                   {"event": "FAN16", "destinations": [)" + fan16 + "]}]}}");
    local_ = std::make_unique<korva::KoModuleManager>(folder, "", "", false);
    if (!local_->Init(owner_, std::make_unique<korva::PolicyManager>(
                                  std::make_unique<korva::PolicyParser>()),
                      std::make_unique<korva::KoModuleLoader>()) ||
        !local_->Start()) {
      std::abort();
    }
  }

  void StartCrossProcess() {
    const std::string master = folder_ + "/master";
    MakeFrameworkFolder(master, R"({"ipc": {"conf_location": "ipc"}, "modules": [)" +
                                    Module("echo", R"({"answer": {}})") +
                                    R"(], "routing": {"commands": [
                                      {"command": "PING", "destination": "echo"}]}})");
    master_ = std::make_unique<BenchPeer>(std::vector<std::string>{"--master", master});
    fs::create_directories(master + "/products/bench");
    WriteFileBytes(master + "/products/bench/policy.json", "{}");
    slave_ = std::make_unique<Slave>(master);
  }

  void StartRaw() {
    rawPeer_ = std::make_unique<BenchPeer>(std::vector<std::string>{"--raw", folder_ + "/raw"});
    raw_ = std::make_unique<korva::IpcGrpcClient>(folder_ + "/raw", 1000, 3, 2000);
    raw_->SetClientId("raw");
    raw_->Start(PathsIn(folder_ + "/raw"));
  }

  std::string folder_;
  std::shared_ptr<NoOwner> owner_ = std::make_shared<NoOwner>();
  std::unique_ptr<korva::KoModuleManager> local_;
  std::unique_ptr<BenchPeer> master_;
  std::unique_ptr<Slave> slave_;
  std::unique_ptr<BenchPeer> rawPeer_;
  std::unique_ptr<korva::IpcGrpcClient> raw_;
};

// Waits until everything posted to `manager` before has been delivered.
bool Flush(korva::KoModuleManager& manager) {
  int32_t result = -1;
  KoObjectPtr<IKoPayload> answer(
      manager.PostSyncCommand("bench", Payload("FLUSH").Get(), &result, kAnswerTimeoutMs));
  return result == 0;
}

void BM_Commands(benchmark::State& state) {
  korva::KoModuleManager& manager = Session::Get().local();
  const KoObjectPtr<KoPayload> command = Payload("CMD");
  for (auto _ : state) {
    for (int64_t i = 0; i < kBatch; ++i) manager.PostCommand("bench", command.Get());
    if (!Flush(manager)) {
      state.SkipWithError("not delivered");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_FanOut(benchmark::State& state) {
  korva::KoModuleManager& manager = Session::Get().local();
  const int64_t destinations = state.range(0);
  const KoObjectPtr<KoPayload> event = Payload(("FAN" + std::to_string(destinations)).c_str());
  for (auto _ : state) {
    for (int64_t i = 0; i < kBatch; ++i) manager.PostEvent(nullptr, event.Get());
    if (!Flush(manager)) {
      state.SkipWithError("not delivered");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["deliveries_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kBatch * destinations), benchmark::Counter::kIsRate);
}

// Times `round_trip` (true when answered) once per iteration, after warming
// up until it answers.
template <typename RoundTrip>
void MeasureRoundTrips(benchmark::State& state, RoundTrip round_trip) {
  bool connected = false;
  for (int attempt = 0; attempt < 100 && !connected; ++attempt) connected = round_trip();
  if (!connected) {
    state.SkipWithError("no answer: not connected");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!round_trip()) {
      state.SkipWithError("no answer");
      return;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  SetLatencyCounters(state, micros);
  state.SetItemsProcessed(state.iterations());
}

void BM_SyncRoundTrip(benchmark::State& state) {
  korva::KoModuleManager& slave = Session::Get().slave();
  const KoObjectPtr<KoPayload> request = Payload("PING");
  MeasureRoundTrips(state, [&] {
    int32_t result = -1;
    KoObjectPtr<IKoPayload> answer(
        slave.PostSyncCommand("s1.req", request.Get(), &result, kAnswerTimeoutMs));
    return result == 0;
  });
}

void BM_RawSyncRoundTrip(benchmark::State& state) {
  korva::IpcGrpcClient& raw = Session::Get().raw();
  int64_t n = 0;
  MeasureRoundTrips(state, [&] {
    IPCMsg request;
    request.set_type(IPCMsg::COMMAND);
    request.set_msg_id("PING");
    request.set_uid("r" + std::to_string(++n));
    request.add_content(std::string(kPayloadBytes, 'x'));
    IPCMsg answer;
    return raw.SyncSendIpcMsg(request, &answer, false, kAnswerTimeoutMs) == 0;
  });
}

// The ratio reporter, and then every korva figure beside the raw round
// trip: the time per item (or the p50/p99) over the raw round trip's p50
// (or p99).
class FrameworkReporter : public RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      const std::string real_time = "/real_time";
      if (name.size() > real_time.size() &&
          name.compare(name.size() - real_time.size(), real_time.size(), real_time) == 0) {
        name.resize(name.size() - real_time.size());
      }
      if (figures_.count(name) == 0) order_.push_back(name);
      Figures& figures = figures_[name];
      for (const auto& [name, counter] : run.counters) figures[name] = counter.value;
    }
  }
  void Finalize() override {
    RatioReporter::Finalize();
    auto raw = figures_.find("ipc_raw/sync_roundtrip");
    if (raw == figures_.end()) return;
    const double raw_p50 = raw->second["p50_us"];
    const double raw_p99 = raw->second["p99_us"];
    std::printf("\nbeside the raw IPC round trip (p50 %.1f us, p99 %.1f us):\n", raw_p50, raw_p99);
    for (const std::string& name : order_) {
      if (name.rfind("korva/", 0) != 0) continue;
      Figures& figures = figures_[name];
      if (figures.count("p50_us") != 0) {
        std::printf("  %-22s p50 %9.1f us  p99 %9.1f us   %6.2fx / %6.2fx raw\n", name.c_str(),
                    figures["p50_us"], figures["p99_us"], figures["p50_us"] / raw_p50,
                    figures["p99_us"] / raw_p99);
      } else {
        const double per_item_us = 1e6 / figures["items_per_second"];
        std::printf("  %-22s %9.0f items/s  %7.3f us/item   %8.4fx raw p50\n", name.c_str(),
                    figures["items_per_second"], per_item_us, per_item_us / raw_p50);
      }
    }
    std::fflush(stdout);
  }

 private:
  using Figures = std::map<std::string, double>;
  std::map<std::string, Figures> figures_;
  // Names in the order they ran.
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--master") return RunMaster(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--raw") return RunRaw(argv[2]);
  signal(SIGPIPE, SIG_IGN);
  benchmark::RegisterBenchmark("korva/commands", BM_Commands)->UseRealTime();
  benchmark::RegisterBenchmark("korva/fanout", BM_FanOut)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();
  benchmark::RegisterBenchmark("korva/sync_roundtrip", BM_SyncRoundTrip)->UseRealTime();
  benchmark::RegisterBenchmark("ipc_raw/sync_roundtrip", BM_RawSyncRoundTrip)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FrameworkReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  Session::Get().Stop();
  return 0;
}
