// IPC between two processes: this program and a copy of itself started as
// the peer ("--peer <folder>"), which serves both transports side by side:
//  - korva: the IPC server (mutual TLS on 127.0.0.1, the master's default
//    handler with its worker thread answering every message that carries a
//    uid) and, here, the IPC client of a framework process;
//  - grpc_plain: the same IPC service on a plain gRPC bidirectional stream
//    without TLS, answered right on the stream's thread: the floor.
// Cases:
//  - roundtrip: one request and its answer per item (korva: a synchronous
//    send); the median and 99th percentile per run are the p50_us and
//    p99_us counters;
//  - oneway: messages written one after another, then one answered flush
//    whose answer says how many messages arrived before it.
// Both ends log at info level to a file, as the framework runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/IpcGrpcClient.h"
#include "ipc/IpcServer.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "korva/sdk/base/BlockingQueue.h"
#include "log/LogUtils.h"
#include "platform/ChildProcess.h"
#include "support/BenchPeer.h"
#include "support/LatencyCounters.h"
#include "support/RatioReporter.h"

namespace {

namespace fs = std::filesystem;
using KorvaIPCModule::IPCMsg;

constexpr size_t kPayloadBytes = 128;
constexpr char kFlush[] = "flush";
constexpr int32_t kAnswerTimeoutMs = 30000;

korva::KeyMaterialPaths PathsIn(const std::string& folder) {
  return {folder + FComponentPath, folder + SFactorPath, folder + TMaterialPath};
}

IPCMsg Payload(const std::string& msgId, const std::string& uid) {
  IPCMsg msg;
  msg.set_type(IPCMsg::COMMAND);
  msg.set_msg_id(msgId);
  msg.set_uid(uid);
  msg.add_content(std::string(kPayloadBytes, 'x'));
  return msg;
}

void LogToFile(const std::string& folder, const std::string& name) {
  LogUtils::GetInstance()->Init(folder + "/" + name, KORVA_LOG_INFO, kLogOutputFile, 100, 1);
}

// Counts the messages that arrive and answers each one with a uid; a flush
// is answered with the count since the previous flush.
class Responder {
 public:
  // The answer to `msg`, or false when it needs none.
  bool Answer(const IPCMsg& msg, IPCMsg* answer) {
    ++count_;
    if (msg.uid().empty()) return false;
    *answer = msg;
    answer->set_type(IPCMsg::EVENT);
    if (msg.msg_id() == kFlush) {
      answer->clear_content();
      answer->add_content(std::to_string(count_.exchange(0) - 1));
    }
    return true;
  }

 private:
  std::atomic<int64_t> count_{0};
};

// The master's default handler: a queue and a worker, as in the framework.
class EchoHandler final : public korva::IpcMsgHandlerInterface2 {
 public:
  ~EchoHandler() = default;
  void Push(const IPCMsg& msg) override { queue_.Push(msg); }
  void Start() override {
    worker_ = std::thread([this] {
      while (true) {
        IPCMsg msg = queue_.Pop();
        if (stopped_) return;
        IPCMsg answer;
        std::shared_ptr<korva::IpcServerInterface> server = server_.lock();
        if (responder_.Answer(msg, &answer) && server) server->Send(msg.source(), answer);
      }
    });
  }
  void Stop() override {
    stopped_ = true;
    queue_.Stop();
    if (worker_.joinable()) worker_.join();
  }
  void SetServer(std::shared_ptr<korva::IpcServerInterface> server) override { server_ = server; }
  void OnClientConnected(const std::string&) override {}
  void OnClientDisconnected(const std::string&) override {}

 private:
  BlockingQueue<IPCMsg> queue_;
  std::atomic<bool> stopped_{false};
  std::thread worker_;
  std::weak_ptr<korva::IpcServerInterface> server_;
  Responder responder_;
};

// The plain stream: answered on its own thread.
class PlainService final : public KorvaIPCModule::IPC::Service {
 public:
  grpc::Status Connection(grpc::ServerContext*,
                          grpc::ServerReaderWriter<IPCMsg, IPCMsg>* stream) override {
    Responder responder;
    IPCMsg msg;
    IPCMsg answer;
    while (stream->Read(&msg)) {
      if (responder.Answer(msg, &answer)) stream->Write(answer);
    }
    return grpc::Status::OK;
  }
};

// The peer process: serves both until its standard input ends.
int RunPeer(const std::string& folder) {
  LogToFile(folder, "peer");
  auto server = std::make_shared<korva::IpcServer>(folder);
  server->RegisterDefaultHandle(std::make_shared<EchoHandler>());
  server->Start(PathsIn(folder), 0, 1, false);

  PlainService plain;
  int plainPort = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &plainPort);
  builder.RegisterService(&plain);
  std::unique_ptr<grpc::Server> plainServer = builder.BuildAndStart();

  while (server->GetListenPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("ready %d\n", plainPort);
  std::fflush(stdout);
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  plainServer->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
  server->Stop();
  return 0;
}

// The scratch folder, the peer process and both clients, for the whole run.
class Session {
 public:
  static Session& Get() {
    static Session session;
    return session;
  }

  korva::IpcGrpcClient& korva() { return *korva_; }
  grpc::ClientReaderWriter<IPCMsg, IPCMsg>& plain() { return *plainStream_; }

 private:
  Session() {
    const char* tmp = getenv("TMPDIR");
    folder_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korva-bench-XXXXXX";
    if (mkdtemp(folder_.data()) == nullptr) std::abort();
    setenv("KORVA_STATE_DIR", (folder_ + "/state").c_str(), 1);
    setenv("KORVA_RUN_DIR", (folder_ + "/run").c_str(), 1);
    LogToFile(folder_, "client");
    // The peer's ready line carries its plain port once both servers listen.
    peer_ = std::make_unique<BenchPeer>(std::vector<std::string>{"--peer", folder_});
    const int plainPort = peer_->ready_value();

    korva_ = std::make_unique<korva::IpcGrpcClient>(folder_, 1000, 3, 2000);
    korva_->SetClientId("bench");
    korva_->Start(PathsIn(folder_));

    plainStub_ = KorvaIPCModule::IPC::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(plainPort), grpc::InsecureChannelCredentials()));
    plainStream_ = plainStub_->Connection(&plainContext_);
  }

  ~Session() {
    korva_->Stop();
    plainStream_->WritesDone();
    plainStream_->Finish();
    peer_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  std::string folder_;
  std::unique_ptr<BenchPeer> peer_;
  std::unique_ptr<korva::IpcGrpcClient> korva_;
  grpc::ClientContext plainContext_;
  std::unique_ptr<KorvaIPCModule::IPC::Stub> plainStub_;
  std::unique_ptr<grpc::ClientReaderWriter<IPCMsg, IPCMsg>> plainStream_;
};

// The korva client, once it is connected.
korva::IpcGrpcClient* ConnectedKorva(benchmark::State& state) {
  korva::IpcGrpcClient& client = Session::Get().korva();
  IPCMsg answer;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (client.SyncSendIpcMsg(Payload(kFlush, "warm-up"), &answer, true, kAnswerTimeoutMs) == 0) {
      return &client;
    }
  }
  state.SkipWithError("the korva client did not connect");
  return nullptr;
}

template <typename RoundTrip>
void MeasureRoundTrips(benchmark::State& state, RoundTrip roundTrip) {
  std::vector<double> micros;
  int64_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!roundTrip("r" + std::to_string(++n))) {
      state.SkipWithError("no answer");
      break;
    }
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  SetLatencyCounters(state, micros);
  state.SetItemsProcessed(state.iterations());
}

void BM_KorvaRoundTrip(benchmark::State& state) {
  korva::IpcGrpcClient* client = ConnectedKorva(state);
  if (client == nullptr) return;
  MeasureRoundTrips(state, [&](const std::string& uid) {
    IPCMsg answer;
    return client->SyncSendIpcMsg(Payload("bench", uid), &answer, false, kAnswerTimeoutMs) == 0;
  });
}

void BM_PlainRoundTrip(benchmark::State& state) {
  auto& stream = Session::Get().plain();
  MeasureRoundTrips(state, [&](const std::string& uid) {
    IPCMsg answer;
    return stream.Write(Payload("bench", uid)) && stream.Read(&answer) && answer.uid() == uid;
  });
}

// Checks the count that a flush answer reports.
void CheckArrived(benchmark::State& state, bool answered, const IPCMsg& answer, int64_t sent) {
  if (!answered || answer.content_size() != 1 || std::stoll(answer.content(0)) != sent) {
    state.SkipWithError("messages were lost");
  }
  state.SetItemsProcessed(sent);
}

void BM_KorvaOneWay(benchmark::State& state) {
  korva::IpcGrpcClient* client = ConnectedKorva(state);
  if (client == nullptr) return;
  const IPCMsg msg = Payload("bench", "");
  int64_t sent = 0;
  for (auto _ : state) {
    if (!client->SendIpcMsg(msg, false)) {
      state.SkipWithError("not written");
      return;
    }
    ++sent;
  }
  IPCMsg answer;
  const bool answered = client->SyncSendIpcMsg(Payload(kFlush, "flush-" + std::to_string(sent)),
                                               &answer, false, kAnswerTimeoutMs) == 0;
  CheckArrived(state, answered, answer, sent);
}

void BM_PlainOneWay(benchmark::State& state) {
  auto& stream = Session::Get().plain();
  IPCMsg answer;
  // Starts the count afresh.
  if (!stream.Write(Payload(kFlush, "flush")) || !stream.Read(&answer)) {
    state.SkipWithError("no answer");
    return;
  }
  const IPCMsg msg = Payload("bench", "");
  int64_t sent = 0;
  for (auto _ : state) {
    if (!stream.Write(msg)) {
      state.SkipWithError("not written");
      return;
    }
    ++sent;
  }
  const bool answered = stream.Write(Payload(kFlush, "flush")) && stream.Read(&answer);
  CheckArrived(state, answered, answer, sent);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peer") return RunPeer(argv[2]);
  signal(SIGPIPE, SIG_IGN);
  benchmark::RegisterBenchmark("korva/roundtrip", BM_KorvaRoundTrip)->UseRealTime();
  benchmark::RegisterBenchmark("grpc_plain/roundtrip", BM_PlainRoundTrip)->UseRealTime();
  benchmark::RegisterBenchmark("korva/oneway", BM_KorvaOneWay)->UseRealTime();
  benchmark::RegisterBenchmark("grpc_plain/oneway", BM_PlainOneWay)->UseRealTime();
  return RunBenchmarksWithRatios(argc, argv);
}
