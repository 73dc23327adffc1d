// The master's IPC server: one bidirectional stream of IPCMsg per framework
// process, under mutual TLS on 127.0.0.1, served on gRPC's callback API (an
// IpcServerSession per stream).
//
// Start makes the TLS material afresh (IpcCrt), loads the port file and
// starts the handlers, then a server thread binds the first free port of
// the range and records the port it really bound in ipcportconf.ini, where
// the clients look it up. Each stream is registered under the `source` of
// its first message (the client's handshake); a second stream under an id
// that is connected, or a stream without an id, is cancelled. A message
// read from a stream goes to the synchronous-send table first and, when it
// answers no pending request, to the dispatcher, on the gRPC thread that
// read it. Send starts the write on the caller's thread when the client has
// none in flight.
//
// Order of use: construct as a shared object, RegisterDefaultHandle (and
// RegisterHandle), optionally PrepareKeyMaterial, Start, Send and SyncSend
// from any thread, Stop, destroy.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <thread>
#include <unordered_map>

#include "ipc/IpcMsgHandlerInterface.h"
#include "ipc/IpcMsgHandlerInterface2.h"
#include "ipc/IpcPeer.h"
#include "ipc/IpcPort.h"
#include "ipc/IpcServerInterface.h"
#include "ipc/IpcServerSession.h"
#include "ipc/KeyMaterialPaths.h"
#include "ipc/MsgDispatcher.h"
#include "ipc/SyncSendHelper.h"
#include "korva_ipc.grpc.pb.h"

namespace korva {

class IpcServer : public KorvaIPCModule::IPC::CallbackService,
                  public IpcServerInterface,
                  private IpcServerOwner,
                  public std::enable_shared_from_this<IpcServer> {
 public:
  // Messages, and their bytes, that may wait for one client; more
  // disconnects it.
  static constexpr size_t kMaxQueuedPerClient = 10000;
  static constexpr size_t kMaxQueuedBytesPerClient = 64u << 20;
  // A client whose write has not completed in this time is disconnected.
  static constexpr int64_t kWriteLimitMs = 5000;
  // How many ports the bind loop tries after a bound port was stored.
  static constexpr int32_t kStoredPortRange = 5000;
  // How long open streams may go on once the server shuts down; calls still
  // open then are cancelled, so one hung client cannot hold up the stop.
  static constexpr int64_t kShutdownGraceMs = 3000;

  // `confFolder`: the IPC configuration folder, without a trailing
  // separator. Nothing is read or created yet.
  explicit IpcServer(const std::string& confFolder);
  ~IpcServer() override;
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  // Makes the key material's folders and begins making the TLS material on
  // two threads of its own (the two RSA keys take most of the start-up), so
  // that it overlaps what the caller does before Start. Start then takes
  // it; Start called without it makes it the same way and waits.
  void PrepareKeyMaterial(const KeyMaterialPaths& paths, bool setFileMode);
  // Takes the TLS material (PrepareKeyMaterial with the same arguments when
  // it was not called), loads the port file over `basePort`, starts the
  // handlers and the server thread, which tries `portRange` ports from the
  // base port on. Always true.
  bool Start(const KeyMaterialPaths& paths, int32_t basePort, int32_t portRange,
             bool setFileMode);
  // Shuts the server down, releases the waiting synchronous sends, joins
  // the server thread and stops the handlers. Not on the server thread.
  // Bounded whatever the clients do: streams still open after
  // kShutdownGraceMs are cancelled.
  void Stop();
  // The clients are about to be told to leave (the master's stop): from now
  // on a stream that ends is logged at info level, not as a warning.
  void ExpectClientsToLeave() { mClientsLeaving = true; }
  // Clients whose id starts with `prefix` come for one exchange and go: the
  // end of their stream is logged at info level. Before Start.
  void SetOneShotClientPrefix(std::string prefix) { mOneShotPrefix = std::move(prefix); }
  // Stops accepting streams and ends the open ones: they may run on for
  // kShutdownGraceMs, then they are cancelled. Returns when all have ended.
  void ShutDown();

  // Queues `msg` for `clientId`, writing it at once when no write to the
  // client is in flight; false when the client is not connected or its
  // queue is full (it is then disconnected).
  bool Send(const std::string& clientId, const KorvaIPCModule::IPCMsg& msg) override;
  int32_t SyncSend(const std::string& clientId, const KorvaIPCModule::IPCMsg& request,
                   KorvaIPCModule::IPCMsg* answer, int32_t timeoutMs) override;

  // Whether `peer` may connect as `clientId`.
  using ClientAdmission = std::function<bool(const std::string& clientId, const IpcPeer& peer)>;
  // Before Start. Without a rule every peer may use every free id.
  void SetClientAdmission(ClientAdmission admission) { mAdmission = std::move(admission); }
  // The peer of a connection to this server's `serverPort` from the
  // endpoint gRPC names ("ipv4:127.0.0.1:54321"): the owner of the socket
  // of that connection, from the socket tables and the processes'
  // descriptors.
  static IpcPeer PeerOf(const std::string& grpcPeer, uint16_t serverPort);
  // Whether `source` names client `clientId` or one of its modules.
  static bool SourceBelongsTo(const std::string& source, const std::string& clientId);

  // Registration happens before Start; the handler is given this server.
  void RegisterHandle(const std::string& msgId, std::shared_ptr<IpcMsgHandlerInterface> handler);
  void RegisterDefaultHandle(std::shared_ptr<IpcMsgHandlerInterface2> handler);

  // Creates the folder that holds `path` (mode "755" with `setFileMode`).
  // False, logged, when it cannot be made.
  bool CreateIpcConfigFolder(const std::string& path, bool setFileMode);

  // Opens the session that serves one client stream.
  grpc::ServerBidiReactor<KorvaIPCModule::IPCMsg, KorvaIPCModule::IPCMsg>* Connection(
      grpc::CallbackServerContext* context) override;

  virtual std::shared_ptr<MsgDispatcher> GetMsgDispatcher();
  // Whether `clientId` is connected (logged when it is unknown).
  bool GetClientState(const std::string& clientId);
  // The port the server listens on; 0 while it is not listening.
  int32_t GetListenPort() const { return mListenPort; }

 private:
  struct SessionEntry {
    std::shared_ptr<IpcServerSession> session;
    // Set under mSessionsMutex when the stream has ended and its id is about
    // to be free.
    bool closing = false;
  };

  // The server's synchronous-send table, one for the process.
  static SyncSendHelper& SyncTable();

  // The bind loop, then serving until ShutDown.
  void ServerThread(std::string serverKey, bool setFileMode);
  // Builds and starts a server on `address`; null, with `selectedPort` 0,
  // when it cannot listen there.
  std::unique_ptr<grpc::Server> BuildServer(const std::string& address,
                                            const std::string& serverKey, int* selectedPort);
  // IpcServerOwner: registers a stream by its first message, hands on what
  // it reads, unregisters it when its reading ends.
  bool OnFirstMessage(const std::shared_ptr<IpcServerSession>& session,
                      const KorvaIPCModule::IPCMsg& msg) override;
  void OnMessage(IpcServerSession& session, KorvaIPCModule::IPCMsg& msg) override;
  void OnEnded(const std::shared_ptr<IpcServerSession>& session) override;
  // Registers `session` under `clientId`; false when the id is empty,
  // refused to the peer, or taken.
  bool Register(const std::string& clientId, const IpcPeer& peer,
                const std::shared_ptr<IpcServerSession>& session);
  // Every second until Stop: disconnects the clients whose write is stuck.
  void WatchWrites();
  // Wakes the write watch when it sleeps without a limit.
  void NoteWriteStarted();
  // Removes the client from the dispatcher and forgets the session (whose
  // queue is closed already).
  void Unregister(const std::shared_ptr<IpcServerSession>& session);
  std::shared_ptr<IpcServerSession> FindSession(const std::string& clientId);

  std::unique_ptr<grpc::Server> mServer;
  // Guards mServer against ShutDown while the server thread replaces it,
  // and mStopping.
  std::mutex mServerMutex;
  bool mStopping = false;
  std::thread mServerThread;
  std::string mConfFolder;
  // The TLS material being made: the server's private key, and the client's
  // material (written to its files). Valid from PrepareKeyMaterial to Start.
  std::future<std::string> mServerKey;
  std::future<void> mClientMaterial;
  IpcPort mIpcPort;
  int32_t mPortRange = 0;
  std::atomic<int32_t> mListenPort{0};
  // The port of the server last built, from as soon as it accepts.
  std::atomic<uint16_t> mBoundPort{0};
  std::atomic<bool> mClientsLeaving{false};
  std::string mOneShotPrefix;

  std::mutex mSessionsMutex;
  std::condition_variable mSessionsChanged;
  std::unordered_map<std::string, SessionEntry> mSessions;
  ClientAdmission mAdmission;

  // The write watch (WatchWrites) sleeps until the earliest write in
  // flight reaches the limit, or, with none in flight, until a write starts.
  std::thread mWatchThread;
  std::mutex mWatchMutex;
  std::condition_variable mWatchWake;
  bool mWatchStop = false;
  // Writes started so far, and whether the watch sleeps towards a limit
  // (then a write that starts needs no wake-up: its limit comes later).
  uint64_t mWritesStarted = 0;
  bool mWatchTimed = false;
};

}  // namespace korva
