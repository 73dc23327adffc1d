#include "ipc/IpcServer.h"

#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/SecureMemset.h"
#include "common/IpUtils.h"
#include "file/FileUtils.h"
#include "ipc/IpcCrt.h"
#include "ipc/IpcGrpcMsgImpl.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "platform/ProcessInformation.h"
#include "platform/SocketTable.h"
#include "security/CryptoUtils.h"

namespace korva {

namespace {

using KorvaIPCModule::IPCMsg;

std::string Known(const std::optional<uint32_t>& value) {
  return value ? std::to_string(*value) : "unknown";
}

}  // namespace

IpcServer::IpcServer(const std::string& confFolder) : mConfFolder(confFolder) {
  mIpcPort.mPort = IpcPort::kDefaultPort;
  mIpcPort.mFolder = mConfFolder;
}

IpcServer::~IpcServer() {
  if (mServerThread.joinable()) Stop();
}

SyncSendHelper& IpcServer::SyncTable() {
  static SyncSendHelper table;
  return table;
}

std::shared_ptr<MsgDispatcher> IpcServer::GetMsgDispatcher() { return MsgDispatcher::GetInstance(); }

void IpcServer::PrepareKeyMaterial(const KeyMaterialPaths& paths, bool setFileMode) {
  CreateIpcConfigFolder(paths.firstComponent, setFileMode);
  CreateIpcConfigFolder(paths.secondComponent, setFileMode);
  CreateIpcConfigFolder(paths.thirdComponent, setFileMode);
  // The two keys share nothing (other files, own buffers).
  mServerKey = std::async(std::launch::async,
                          [folder = mConfFolder] { return IpcCrt(folder).GenerateServerCrt(); });
  mClientMaterial = std::async(std::launch::async, [folder = mConfFolder, paths] {
    IpcCrt(folder).GenerateClientCrt(paths);
  });
}

bool IpcServer::Start(const KeyMaterialPaths& paths, int32_t basePort, int32_t portRange,
                      bool setFileMode) {
  if (!mServerKey.valid()) PrepareKeyMaterial(paths, setFileMode);
  mClientMaterial.get();
  std::string serverKey = mServerKey.get();

  mIpcPort.mPort = basePort;
  mPortRange = portRange;
  mIpcPort.LoadPort();

  GetMsgDispatcher()->StartHandlers();
  // A table stopped by an earlier Stop would report every answer as given
  // while stopping.
  SyncTable().ResetStopping();
  {
    std::lock_guard<std::mutex> lock(mServerMutex);
    mStopping = false;
  }
  mServerThread = std::thread(&IpcServer::ServerThread, this, std::move(serverKey), setFileMode);
  {
    std::lock_guard<std::mutex> lock(mWatchMutex);
    mWatchStop = false;
  }
  mWatchThread = std::thread(&IpcServer::WatchWrites, this);
  return true;
}

std::unique_ptr<grpc::Server> IpcServer::BuildServer(const std::string& address,
                                                     const std::string& serverKey,
                                                     int* selectedPort) {
  CryptoUtils* crypto = CryptoUtils::GetInstance();
  grpc::SslServerCredentialsOptions options(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  options.pem_root_certs = crypto->GetRootCaFromLocalFile(mConfFolder + ClientCertPath);
  options.pem_key_cert_pairs.push_back(
      {serverKey, crypto->GetRootCaFromLocalFile(mConfFolder + ServerCertPath)});
  options.force_client_auth = false;

  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::SslServerCredentials(options), selectedPort);
  builder.RegisterService(this);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  // Also the socket's TCP user time-out: a connection whose data the peer
  // has not taken for this long is dropped, which ends a write that a
  // cancelled call cannot end while the peer reads nothing.
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(kWriteLimitMs));
  // gRPC sets SO_REUSEPORT by default, with which a second master would
  // share a taken port instead of moving on to the next one.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  SecureWipe(options.pem_key_cert_pairs.front().private_key);
  return server;
}

void IpcServer::ServerThread(std::string serverKey, bool setFileMode) {
  for (int32_t i = 0; i < mPortRange; ++i) {
    {
      std::lock_guard<std::mutex> lock(mServerMutex);
      if (mStopping) break;
    }
    const int32_t port = mIpcPort.mPort + i;
    const std::string address = IpUtils::GetLoopbackIp() + ":" + std::to_string(port);
    int selectedPort = 0;
    std::unique_ptr<grpc::Server> server = BuildServer(address, serverKey, &selectedPort);
    if (!server || selectedPort == 0) {
      KLOG_INFO("IPC Server listening failed %s exit", address.c_str());
      continue;
    }
    // Each new stream finds its peer's socket by this port: set before any
    // client can have finished its TLS handshake.
    mBoundPort = static_cast<uint16_t>(selectedPort);
    {
      std::lock_guard<std::mutex> lock(mServerMutex);
      if (!mStopping) mServer = std::move(server);
    }
    if (server) {  // shut down while this port was being bound
      server->Shutdown(std::chrono::system_clock::now());
      break;
    }

    KLOG_INFO("port=%d realListenPort=%d selectedPort=%d", mIpcPort.mPort, port, selectedPort);
    // The default port bound at the first try needs no record; any other
    // is stored as it was really bound (a port of 0 asks for any port).
    if (port != mIpcPort.mPort || port != IpcPort::kDefaultPort) {
      mIpcPort.mPort = selectedPort;
      mPortRange = kStoredPortRange;
      mIpcPort.SavePort(setFileMode);
    }
    mListenPort = selectedPort;
    KLOG_INFO("IPC Server listening on %s start, listen result port = %d", address.c_str(),
              selectedPort);
    mServer->Wait();
    mListenPort = 0;
    KLOG_INFO("IPC Server listening  %s end", address.c_str());
    break;
  }
  SecureWipe(serverKey);
}

void IpcServer::ShutDown() {
  std::lock_guard<std::mutex> lock(mServerMutex);
  mStopping = true;
  if (!mServer) return;
  mServer->Shutdown(std::chrono::system_clock::now() +
                    std::chrono::milliseconds(kShutdownGraceMs));
  KLOG_INFO("IpcServer ShutDown SUCCESS");
}

void IpcServer::Stop() {
  KLOG_INFO("Stop Ipc Server...");
  ExpectClientsToLeave();
  ShutDown();
  SyncTable().Stop();
  if (mServerThread.joinable()) mServerThread.join();
  {
    std::lock_guard<std::mutex> lock(mWatchMutex);
    mWatchStop = true;
  }
  mWatchWake.notify_all();
  if (mWatchThread.joinable()) mWatchThread.join();
  GetMsgDispatcher()->StopHandlers();
  KLOG_INFO("Ipc Server stop successfully");
}

grpc::ServerBidiReactor<IPCMsg, IPCMsg>* IpcServer::Connection(
    grpc::CallbackServerContext* context) {
  KLOG_INFO("IpcServer Client connection msg...");
  return IpcServerSession::Open(
      *this, context,
      {kMaxQueuedPerClient, kMaxQueuedBytesPerClient, std::chrono::milliseconds(kWriteLimitMs)});
}

bool IpcServer::OnFirstMessage(const std::shared_ptr<IpcServerSession>& session,
                               const IPCMsg& msg) {
  return Register(msg.source(), PeerOf(session->Peer(), mBoundPort.load()), session);
}

void IpcServer::OnMessage(IpcServerSession& session, IPCMsg& msg) {
  KLOG_INFO("ipc server receive msg:src(%s) uid(%s) type(%d)", msg.source().c_str(),
            msg.uid().c_str(), static_cast<int>(msg.type()));
  if (!SourceBelongsTo(msg.source(), session.ClientId())) {
    KLOG_WARN("IpcServer: msg(%s) with source(%s) from client(%s) dropped", msg.msg_id().c_str(),
              msg.source().c_str(), session.ClientId().c_str());
    return;
  }
  // Only a message with a uid can answer a synchronous send; it moves into
  // the table's wrapper (the next read refills `msg`) and is dispatched
  // from there when it answers none.
  if (msg.uid().empty()) {
    GetMsgDispatcher()->DispatchMsg(msg);
    return;
  }
  auto wrapped = std::make_shared<IpcGrpcMsgImpl>(std::move(msg));
  if (!SyncTable().NotifySyncMsg(wrapped)) GetMsgDispatcher()->DispatchMsg(*wrapped->GetMsg());
}

void IpcServer::OnEnded(const std::shared_ptr<IpcServerSession>& session) {
  const std::string& id = session->ClientId();
  if (mClientsLeaving || (!mOneShotPrefix.empty() && id.rfind(mOneShotPrefix, 0) == 0)) {
    KLOG_INFO("IpcServer Connection exiting: moduleID(%s)", id.c_str());
  } else {
    KLOG_WARN("IpcServer Connection exiting: moduleID(%s)", id.c_str());
  }
  Unregister(session);
}

IpcPeer IpcServer::PeerOf(const std::string& grpcPeer, uint16_t serverPort) {
  IpcPeer peer;
  const std::string scheme = "ipv4:";
  const size_t colon = grpcPeer.rfind(':');
  if (grpcPeer.rfind(scheme, 0) != 0 || colon == std::string::npos || colon <= scheme.size()) {
    return peer;
  }
  struct in_addr address;
  if (inet_pton(AF_INET, grpcPeer.substr(scheme.size(), colon - scheme.size()).c_str(),
                &address) != 1) {
    return peer;
  }
  const std::string port = grpcPeer.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535) {
    return peer;
  }
  struct in_addr server;
  if (inet_pton(AF_INET, IpUtils::GetLoopbackIp().c_str(), &server) != 1) return peer;
  const std::vector<SocketTable::Row> rows = SocketTable::TcpRowsBetween(
      address, static_cast<uint16_t>(std::stoul(port)), server, serverPort);
  peer.uid = SocketTable::OwnerUid(rows);
  std::vector<uint64_t> inodes;
  for (const SocketTable::Row& row : rows) {
    if (row.inode != 0) inodes.push_back(row.inode);
  }
  std::set<uint32_t> holders;
  for (const auto& [inode, ids] : ProcessInformation::SocketHolders(inodes)) {
    holders.insert(ids.begin(), ids.end());
  }
  if (holders.size() == 1) peer.pid = *holders.begin();
  return peer;
}

bool IpcServer::SourceBelongsTo(const std::string& source, const std::string& clientId) {
  return source == clientId ||
         (source.size() > clientId.size() && source.compare(0, clientId.size(), clientId) == 0 &&
          source[clientId.size()] == '.');
}

bool IpcServer::Register(const std::string& clientId, const IpcPeer& peer,
                         const std::shared_ptr<IpcServerSession>& session) {
  if (clientId.empty()) {
    KLOG_WARN("IpcServer: a stream without a client id is refused");
    return false;
  }
  if (mAdmission && !mAdmission(clientId, peer)) {
    KLOG_WARN("IpcServer: client id(%s) refused to a peer of uid(%s) pid(%s)", clientId.c_str(),
              Known(peer.uid).c_str(), Known(peer.pid).c_str());
    return false;
  }
  {
    // The session claims the id, so two streams of one id that arrive
    // together cannot both be taken. A stream of the id that has just ended
    // gives the id back in a moment: the new one waits for that.
    std::unique_lock<std::mutex> lock(mSessionsMutex);
    mSessionsChanged.wait(lock, [&] {
      auto it = mSessions.find(clientId);
      return it == mSessions.end() || !it->second.closing;
    });
    if (mSessions.count(clientId) != 0 || GetMsgDispatcher()->HasClient(clientId)) {
      KLOG_WARN("Module(%s) has connected, reject", clientId.c_str());
      return false;
    }
    session->SetClientId(clientId);
    mSessions.emplace(clientId, SessionEntry{session});
  }
  KLOG_INFO("IpcServer: client id(%s) taken by a peer of uid(%s) pid(%s)", clientId.c_str(),
            Known(peer.uid).c_str(), Known(peer.pid).c_str());
  GetMsgDispatcher()->AddClient(clientId, session.get(), peer);
  return true;
}

void IpcServer::Unregister(const std::shared_ptr<IpcServerSession>& session) {
  const std::string& clientId = session->ClientId();
  {
    std::lock_guard<std::mutex> lock(mSessionsMutex);
    auto it = mSessions.find(clientId);
    if (it == mSessions.end() || it->second.session != session) return;
    it->second.closing = true;
  }
  GetMsgDispatcher()->RemoveClient(clientId);
  {
    // Only now may another stream take the id: the dispatcher entry is gone.
    std::lock_guard<std::mutex> lock(mSessionsMutex);
    mSessions.erase(clientId);
  }
  mSessionsChanged.notify_all();
}

void IpcServer::WatchWrites() {
  std::unique_lock<std::mutex> watchLock(mWatchMutex);
  while (!mWatchStop) {
    const uint64_t started = mWritesStarted;
    watchLock.unlock();
    std::vector<std::shared_ptr<IpcServerSession>> sessions;
    {
      std::lock_guard<std::mutex> lock(mSessionsMutex);
      for (const auto& [clientId, entry] : mSessions) sessions.push_back(entry.session);
    }
    // Outside the table's lock: a cancelled stream may unregister at once;
    // and outside the watch's: what a disconnect sends starts writes.
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const std::shared_ptr<IpcServerSession>& session : sessions) {
      const auto limit = session->CheckWrite(now);
      if (limit && (!next || *limit < *next)) next = limit;
    }
    sessions.clear();
    watchLock.lock();
    if (next) {
      mWatchTimed = true;
      // Just past the limit: a write is late once it is over it.
      mWatchWake.wait_until(watchLock, *next + std::chrono::milliseconds(1),
                            [this] { return mWatchStop; });
    } else if (mWritesStarted == started) {
      mWatchTimed = false;
      mWatchWake.wait(watchLock, [&] { return mWatchStop || mWritesStarted != started; });
    }
  }
}

void IpcServer::NoteWriteStarted() {
  std::lock_guard<std::mutex> lock(mWatchMutex);
  ++mWritesStarted;
  if (!mWatchTimed) mWatchWake.notify_one();
}

std::shared_ptr<IpcServerSession> IpcServer::FindSession(const std::string& clientId) {
  std::lock_guard<std::mutex> lock(mSessionsMutex);
  auto it = mSessions.find(clientId);
  return it == mSessions.end() ? nullptr : it->second.session;
}

bool IpcServer::Send(const std::string& clientId, const IPCMsg& msg) {
  IpcServerStream* stream = GetMsgDispatcher()->GetClientResponse(clientId);
  std::shared_ptr<IpcServerSession> session = stream != nullptr ? FindSession(clientId) : nullptr;
  const size_t bytes = msg.ByteSizeLong();
  const IpcServerSession::Queued queued = session && session.get() == stream
                                              ? session->Queue(msg, bytes)
                                              : IpcServerSession::Queued::kRefused;
  if (queued == IpcServerSession::Queued::kRefused) {
    KLOG_ERROR("write to module:%s failed, type %s, size %zu", clientId.c_str(),
               msg.msg_id().c_str(), bytes);
    return false;
  }
  // Logged before the write starts, so that it comes before anything the
  // client logs on receiving the message.
  KLOG_INFO("write to module:%s success, msgId %s content size(%d) size(%zu)", clientId.c_str(),
            msg.msg_id().c_str(), msg.content_size(), bytes);
  // The client may share this process's terminal: what this process logged
  // before the message reaches it before what the client logs on it.
  LogUtils::GetInstance()->FlushConsole();
  if (queued == IpcServerSession::Queued::kWriteNow) {
    NoteWriteStarted();
    session->StartQueuedWrite();
  }
  return true;
}

int32_t IpcServer::SyncSend(const std::string& clientId, const IPCMsg& request, IPCMsg* answer,
                            int32_t timeoutMs) {
  auto requestMsg = std::make_shared<IpcGrpcMsgImpl>(request);
  std::shared_ptr<GrpcMsgInterface> answerMsg =
      std::make_shared<IpcGrpcMsgImpl>(answer != nullptr ? *answer : IPCMsg());
  SyncTable().AddSyncMsg(requestMsg);
  if (!Send(clientId, request)) {
    KLOG_ERROR("SyncSend: Send data failed,id(%s),type(%s)", request.uid().c_str(),
               request.msg_id().c_str());
    SyncTable().EraseSyncMsg(requestMsg);
    return SyncSendHelper::kFailed;
  }
  const int32_t result = SyncTable().WaitSyncMsg(requestMsg, answerMsg, timeoutMs);
  if (result == SyncSendHelper::kAnswered && answer != nullptr) *answer = *answerMsg->GetMsg();
  return result;
}

void IpcServer::RegisterHandle(const std::string& msgId,
                               std::shared_ptr<IpcMsgHandlerInterface> handler) {
  if (!handler) {
    KLOG_ERROR("handler is null,type:%s", msgId.c_str());
    return;
  }
  handler->SetServer(shared_from_this());
  GetMsgDispatcher()->SetHandler(msgId, std::move(handler));
}

void IpcServer::RegisterDefaultHandle(std::shared_ptr<IpcMsgHandlerInterface2> handler) {
  if (!handler) return;
  handler->SetServer(shared_from_this());
  GetMsgDispatcher()->SetDefaultHandler(std::move(handler));
}

bool IpcServer::CreateIpcConfigFolder(const std::string& path, bool setFileMode) {
  FileUtils files;
  const std::string folder = FileUtils::ParentDirOfPath(path);
  if (files.CheckPathExists(folder)) return true;
  if (files.CreateDir(folder, setFileMode ? Perm755 : "") != 0) {
    KLOG_ERROR("[IpcServer] Unable to create folder %s!", folder.c_str());
    return false;
  }
  return true;
}

bool IpcServer::GetClientState(const std::string& clientId) {
  return GetMsgDispatcher()->GetClientState(clientId);
}

}  // namespace korva
