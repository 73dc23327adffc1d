// The IPC client of a framework process: one Connection stream to the
// master's IPC server on 127.0.0.1 under mutual TLS.
//
// Every connection attempt reads the port file and recovers the client key
// afresh, so the client follows a master that restarted with new TLS
// material or on another port. The first message on every new stream is the
// handshake: msg_id "KORVA_EVENT_HEARTBEAT" with the client id as `source`
// and nothing else, by which the master registers the stream.
//
// Order of use: construct, SetClientId, AddReceiver, Start, SendIpcMsg /
// SyncSendIpcMsg from any thread, Stop, destroy.
#pragma once

#include <grpcpp/security/credentials.h>
#include <grpcpp/support/sync_stream.h>

#include <cstdint>
#include <memory>
#include <string>

#include "ipc/GrpcClient.h"
#include "ipc/IpcPort.h"
#include "korva_ipc.grpc.pb.h"

namespace korva {

class IpcGrpcClient : public GrpcClient {
 public:
  static constexpr const char* kHandshakeMsgId = "KORVA_EVENT_HEARTBEAT";
  // Channel arguments.
  static constexpr int kFallbackTimeoutMs = 5000;
  static constexpr int kKeepaliveTimeMs = 600000;

  // `confFolder`: the IPC configuration folder, without a trailing
  // separator. Nothing is read yet.
  IpcGrpcClient(const std::string& confFolder, int32_t retryIntervalMs, int32_t retryCount,
                int32_t reconnectIntervalMs);
  // Stops the client when its owner has not. Virtual: a client may be
  // derived from and held as an IpcGrpcClient.
  virtual ~IpcGrpcClient();

  // Before Start: the `source` of outgoing messages that name none.
  void SetClientId(const std::string& clientId) { mClientId = clientId; }
  std::string GetClientId() const { return mClientId; }
  // The certificate the server must present (default: server.crt in the
  // configuration folder).
  void SetServerCrtPath(const std::string& path) { mServerCrtPath = path; }

  // SendData with a copy of `msg`; the caller's message is not changed.
  virtual bool SendIpcMsg(const KorvaIPCModule::IPCMsg& msg, bool retry);
  // SyncSend with a copy of `request`; `answer` is filled only on 0.
  virtual int32_t SyncSendIpcMsg(const KorvaIPCModule::IPCMsg& request,
                                 KorvaIPCModule::IPCMsg* answer, bool retry, int32_t timeoutMs);

  bool ReConnect(const KeyMaterialPaths& paths) override;
  bool WriteMsg(std::shared_ptr<GrpcMsgInterface> msg) override;
  bool ReadMsg(std::shared_ptr<GrpcMsgInterface> msg) override;
  std::shared_ptr<GrpcMsgInterface> CreateMsg() override;
  // An empty `source` becomes the client id.
  void FillSource(std::shared_ptr<GrpcMsgInterface> msg) override;

 private:
  using Stream = grpc::ClientReaderWriter<KorvaIPCModule::IPCMsg, KorvaIPCModule::IPCMsg>;

  // The client key, client.crt and the server certificate as read now.
  std::shared_ptr<grpc::ChannelCredentials> MakeCredentials(const KeyMaterialPaths& paths);
  // Under mSendMutex, right after the stream was opened, so that nothing
  // else is written on it first.
  bool SendHandshake();

  std::unique_ptr<Stream> mStream;
  std::string mClientId;
  IpcPort mIpcPort;
  std::string mConfFolder;
  std::string mServerCrtPath;
};

}  // namespace korva
