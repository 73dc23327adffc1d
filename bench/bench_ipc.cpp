// IPC between processes: this program and copies of itself started as the
// peers ("--peer <folder>" serves korva, "--grpc-peer <folder>" the gRPC
// streams):
//  - korva: the IPC server (mutual TLS on 127.0.0.1) whose default handler
//    answers every message that carries a uid right in Push, on the thread
//    that read it, and, here, the IPC client of a framework process;
//  - korva_worker: the same server and client, the requests answered by a
//    handler with a queue and a worker thread, as the framework's master
//    handles what it reads;
//  - grpc_plain: the same IPC service on a plain gRPC bidirectional stream
//    without TLS, answered right on the stream's thread: the floor;
//  - grpc_tls: that stream under the same mutual TLS as korva (a server
//    certificate of the same kind, korva's client certificate and key), so
//    that the cost of TLS is told apart from korva's own.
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
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/IpcCrt.h"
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
// The requests the queued handler answers.
constexpr char kQueued[] = "bench-queued";
constexpr int32_t kAnswerTimeoutMs = 30000;

korva::KeyMaterialPaths PathsIn(const std::string& folder) {
  return {folder + FComponentPath, folder + SFactorPath, folder + TMaterialPath};
}

// The TLS peer's own server certificate, and the file with its port.
std::string TlsFolder(const std::string& folder) { return folder + "/tls"; }
std::string TlsPortFile(const std::string& folder) { return TlsFolder(folder) + "/port"; }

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

// A handler that answers on the reading thread: Push sends the answer.
class EchoHandler final : public korva::IpcMsgHandlerInterface2 {
 public:
  ~EchoHandler() = default;
  void Push(const IPCMsg& msg) override {
    IPCMsg answer;
    std::shared_ptr<korva::IpcServerInterface> server = server_.lock();
    if (responder_.Answer(msg, &answer) && server) server->Send(msg.source(), answer);
  }
  void Start() override {}
  void Stop() override {}
  void SetServer(std::shared_ptr<korva::IpcServerInterface> server) override { server_ = server; }
  void OnClientConnected(const std::string&) override {}
  void OnClientDisconnected(const std::string&) override {}

 private:
  std::weak_ptr<korva::IpcServerInterface> server_;
  Responder responder_;
};

// A handler as the framework's master has: a queue and a worker.
class QueuedEchoHandler final : public korva::IpcMsgHandlerInterface {
 public:
  ~QueuedEchoHandler() = default;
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

// The IPC server's mutual TLS: a server certificate made as korva's is, and
// only korva's client certificate trusted.
std::shared_ptr<grpc::ServerCredentials> TlsServerCredentials(const std::string& folder) {
  std::filesystem::create_directories(TlsFolder(folder));
  CryptoUtils* crypto = CryptoUtils::GetInstance();
  grpc::SslServerCredentialsOptions options(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = crypto->GetRootCaFromLocalFile(folder + ClientCertPath);
  options.pem_key_cert_pairs.push_back(
      {korva::IpcCrt(TlsFolder(folder)).GenerateServerCrt(),
       crypto->GetRootCaFromLocalFile(TlsFolder(folder) + ServerCertPath)});
  return grpc::SslServerCredentials(options);
}

// korva's client certificate and key, trusting the TLS peer's server.
std::shared_ptr<grpc::ChannelCredentials> TlsChannelCredentials(const std::string& folder) {
  EncryptResult key;
  korva::IpcCrt(folder).GetClientPri(PathsIn(folder), &key);
  if (key.out == nullptr) std::abort();
  CryptoUtils* crypto = CryptoUtils::GetInstance();
  grpc::SslCredentialsOptions options;
  options.pem_private_key = reinterpret_cast<const char*>(key.out);
  korva::IpcCrt::ReleaseResult(&key);
  options.pem_root_certs = crypto->GetRootCaFromLocalFile(TlsFolder(folder) + ServerCertPath);
  options.pem_cert_chain = crypto->GetRootCaFromLocalFile(folder + ClientCertPath);
  return grpc::SslCredentials(options);
}

// A plain gRPC server answering on the stream's thread.
struct StreamServer {
  PlainService service;
  int port = 0;
  std::unique_ptr<grpc::Server> server;

  explicit StreamServer(const std::shared_ptr<grpc::ServerCredentials>& credentials) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", credentials, &port);
    builder.RegisterService(&service);
    server = builder.BuildAndStart();
  }
  ~StreamServer() { server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1)); }
};

// Waits until the standard input ends.
void WaitForInputEnd() {
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
}

// The korva peer process: serves the IPC server until its standard input
// ends. The gRPC peers run in a process of their own: gRPC's threads of one
// kind of server would otherwise poll for the other's connections.
int RunKorvaPeer(const std::string& folder) {
  LogToFile(folder, "peer");
  auto server = std::make_shared<korva::IpcServer>(folder);
  server->RegisterDefaultHandle(std::make_shared<EchoHandler>());
  server->RegisterHandle(kQueued, std::make_shared<QueuedEchoHandler>());
  server->Start(PathsIn(folder), 0, 1, false);
  while (server->GetListenPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("ready %d\n", server->GetListenPort());
  std::fflush(stdout);
  WaitForInputEnd();
  server->Stop();
  return 0;
}

// The gRPC peer process: the plain and the TLS stream servers, once the
// korva peer has made the client's certificate.
int RunGrpcPeer(const std::string& folder) {
  StreamServer plain(grpc::InsecureServerCredentials());
  StreamServer tls(TlsServerCredentials(folder));
  std::ofstream(TlsPortFile(folder)) << tls.port << "\n";
  std::printf("ready %d\n", plain.port);
  std::fflush(stdout);
  WaitForInputEnd();
  return 0;
}

// One bidirectional stream to a StreamServer on 127.0.0.1.
class Stream {
 public:
  Stream(int port, const std::shared_ptr<grpc::ChannelCredentials>& credentials)
      : stub_(KorvaIPCModule::IPC::NewStub(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(port), credentials))),
        stream_(stub_->Connection(&context_)) {}
  ~Stream() {
    stream_->WritesDone();
    stream_->Finish();
  }

  grpc::ClientReaderWriter<IPCMsg, IPCMsg>& stream() { return *stream_; }

 private:
  grpc::ClientContext context_;
  std::unique_ptr<KorvaIPCModule::IPC::Stub> stub_;
  std::unique_ptr<grpc::ClientReaderWriter<IPCMsg, IPCMsg>> stream_;
};

// The scratch folder, the peer process and the clients, for the whole run.
class Session {
 public:
  static Session& Get() {
    static Session session;
    return session;
  }

  korva::IpcGrpcClient& korva() { return *korva_; }
  grpc::ClientReaderWriter<IPCMsg, IPCMsg>& plain() { return plain_->stream(); }
  grpc::ClientReaderWriter<IPCMsg, IPCMsg>& tls() { return tls_->stream(); }

 private:
  Session() {
    const char* tmp = getenv("TMPDIR");
    folder_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korva-bench-XXXXXX";
    if (mkdtemp(folder_.data()) == nullptr) std::abort();
    setenv("KORVA_STATE_DIR", (folder_ + "/state").c_str(), 1);
    setenv("KORVA_RUN_DIR", (folder_ + "/run").c_str(), 1);
    LogToFile(folder_, "client");
    korvaPeer_ = std::make_unique<BenchPeer>(std::vector<std::string>{"--peer", folder_});
    // Its ready line carries the plain port once both servers listen.
    grpcPeer_ = std::make_unique<BenchPeer>(std::vector<std::string>{"--grpc-peer", folder_});
    const int plainPort = grpcPeer_->ready_value();

    korva_ = std::make_unique<korva::IpcGrpcClient>(folder_, 1000, 3, 2000);
    korva_->SetClientId("bench");
    korva_->Start(PathsIn(folder_));

    plain_ = std::make_unique<Stream>(plainPort, grpc::InsecureChannelCredentials());
    int tlsPort = 0;
    std::ifstream(TlsPortFile(folder_)) >> tlsPort;
    tls_ = std::make_unique<Stream>(tlsPort, TlsChannelCredentials(folder_));
  }

  ~Session() {
    korva_->Stop();
    plain_.reset();
    tls_.reset();
    grpcPeer_.reset();
    korvaPeer_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  std::string folder_;
  std::unique_ptr<BenchPeer> korvaPeer_;
  std::unique_ptr<BenchPeer> grpcPeer_;
  std::unique_ptr<korva::IpcGrpcClient> korva_;
  std::unique_ptr<Stream> plain_;
  std::unique_ptr<Stream> tls_;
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

void BM_KorvaQueuedRoundTrip(benchmark::State& state) {
  korva::IpcGrpcClient* client = ConnectedKorva(state);
  if (client == nullptr) return;
  MeasureRoundTrips(state, [&](const std::string& uid) {
    IPCMsg answer;
    return client->SyncSendIpcMsg(Payload(kQueued, uid), &answer, false, kAnswerTimeoutMs) == 0;
  });
}

void StreamRoundTrips(benchmark::State& state,
                      grpc::ClientReaderWriter<IPCMsg, IPCMsg>& stream) {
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

void StreamOneWay(benchmark::State& state, grpc::ClientReaderWriter<IPCMsg, IPCMsg>& stream) {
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

void BM_PlainRoundTrip(benchmark::State& state) { StreamRoundTrips(state, Session::Get().plain()); }
void BM_TlsRoundTrip(benchmark::State& state) { StreamRoundTrips(state, Session::Get().tls()); }
void BM_PlainOneWay(benchmark::State& state) { StreamOneWay(state, Session::Get().plain()); }
void BM_TlsOneWay(benchmark::State& state) { StreamOneWay(state, Session::Get().tls()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peer") return RunKorvaPeer(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--grpc-peer") return RunGrpcPeer(argv[2]);
  signal(SIGPIPE, SIG_IGN);
  benchmark::RegisterBenchmark("korva/roundtrip", BM_KorvaRoundTrip)->UseRealTime();
  benchmark::RegisterBenchmark("korva_worker/roundtrip", BM_KorvaQueuedRoundTrip)->UseRealTime();
  benchmark::RegisterBenchmark("grpc_plain/roundtrip", BM_PlainRoundTrip)->UseRealTime();
  benchmark::RegisterBenchmark("grpc_tls/roundtrip", BM_TlsRoundTrip)->UseRealTime();
  benchmark::RegisterBenchmark("korva/oneway", BM_KorvaOneWay)->UseRealTime();
  benchmark::RegisterBenchmark("grpc_plain/oneway", BM_PlainOneWay)->UseRealTime();
  benchmark::RegisterBenchmark("grpc_tls/oneway", BM_TlsOneWay)->UseRealTime();
  return RunBenchmarksWithRatios(argc, argv);
}
