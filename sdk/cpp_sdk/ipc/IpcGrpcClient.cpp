#include "ipc/IpcGrpcClient.h"

#include <grpcpp/create_channel.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <grpcpp/support/channel_arguments.h>

#include <utility>

#include "base/SecureMemset.h"
#include "common/IpUtils.h"
#include "ipc/IpcCrt.h"
#include "ipc/IpcGrpcMsgImpl.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "security/CryptoUtils.h"

namespace korva {

namespace {

using KorvaIPCModule::IPCMsg;

// Whether `pem` holds a certificate OpenSSL can read.
bool HoldsCertificate(const std::string& pem) {
  if (pem.empty()) return false;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  X509_free(cert);
  return cert != nullptr;
}

}  // namespace

IpcGrpcClient::IpcGrpcClient(const std::string& confFolder, int32_t retryIntervalMs,
                             int32_t retryCount, int32_t reconnectIntervalMs)
    : GrpcClient(retryIntervalMs, retryCount, reconnectIntervalMs),
      mConfFolder(confFolder),
      mServerCrtPath(confFolder + ServerCertPath) {
  mIpcPort.mPort = IpcPort::kDefaultPort;
  mIpcPort.mFolder = confFolder;
}

IpcGrpcClient::~IpcGrpcClient() {
  if (mReceiveThread.joinable()) Stop();
}

std::shared_ptr<grpc::ChannelCredentials> IpcGrpcClient::MakeCredentials(
    const KeyMaterialPaths& paths) {
  EncryptResult result;
  IpcCrt(mConfFolder).GetClientPri(paths, &result);
  grpc::SslCredentialsOptions options;
  if (result.out != nullptr) options.pem_private_key = reinterpret_cast<const char*>(result.out);
  IpcCrt::ReleaseResult(&result);

  CryptoUtils* crypto = CryptoUtils::GetInstance();
  options.pem_root_certs = crypto->GetRootCaFromLocalFile(mServerCrtPath);
  // Without a certificate to trust, gRPC would trust the system's roots.
  if (!HoldsCertificate(options.pem_root_certs)) {
    SecureWipe(options.pem_private_key);
    KLOG_ERROR("[IpcGrpcClient] no server certificate in %s, not connecting",
               mServerCrtPath.c_str());
    return nullptr;
  }
  options.pem_cert_chain = crypto->GetRootCaFromLocalFile(mConfFolder + ClientCertPath);
  // The server asks for our certificate; without it (the master may still be
  // writing its files) a handshake can only fail.
  if (options.pem_private_key.empty() || !HoldsCertificate(options.pem_cert_chain)) {
    SecureWipe(options.pem_private_key);
    KLOG_ERROR("[IpcGrpcClient] no client certificate and key in %s, not connecting",
               mConfFolder.c_str());
    return nullptr;
  }
  std::shared_ptr<grpc::ChannelCredentials> credentials = grpc::SslCredentials(options);
  SecureWipe(options.pem_private_key);
  return credentials;
}

bool IpcGrpcClient::ReConnect(const KeyMaterialPaths& paths) {
  KLOG_INFO("[IpcGrpcClient] start reconnect");
  if (mStop) return false;
  CancelCall();

  std::shared_ptr<grpc::ChannelCredentials> credentials = MakeCredentials(paths);
  if (!credentials) return false;
  grpc::ChannelArguments args;
  args.SetGrpclbFallbackTimeout(kFallbackTimeoutMs);
  args.SetMaxReceiveMessageSize(-1);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepaliveTimeMs);
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);

  mIpcPort.LoadPort();
  const std::string target = IpUtils::GetLoopbackIp() + ":" + std::to_string(mIpcPort.mPort);
  KLOG_INFO("[IpcGrpcClient] server IP address : %s.", target.c_str());

  std::lock_guard<std::mutex> lock(mSendMutex);
  mChannel = grpc::CreateCustomChannel(target, credentials, args);
  if (!mChannel) {
    KLOG_ERROR("[IpcGrpcClient] Connect to ipc server failed, mChannel is null.");
    return false;
  }
  std::unique_ptr<KorvaIPCModule::IPC::Stub> stub = KorvaIPCModule::IPC::NewStub(mChannel);
  if (!stub) {
    KLOG_ERROR("[IpcGrpcClient] Connect to ipc failed, stub is null.");
    return false;
  }
  auto context = std::make_shared<grpc::ClientContext>();
  std::shared_ptr<grpc::ClientContext> oldContext;
  {
    std::lock_guard<std::mutex> contextLock(mContextMutex);
    // A Stop that came meanwhile has cancelled the old call only.
    if (mStop) return false;
    oldContext = std::exchange(mContext, context);
  }
  // The old call was cancelled above; it ends before its context goes.
  if (mStream) mStream->Finish();
  mStream = stub->Connection(context.get());
  ++mStreamEpoch;
  oldContext.reset();

  const grpc_connectivity_state state = mChannel->GetState(true);
  if (state != GRPC_CHANNEL_READY) {
    KLOG_ERROR("[IpcGrpcClient] Connect ipc failed state: %d server:%s.", static_cast<int>(state),
               target.c_str());
    return false;
  }
  return SendHandshake();
}

bool IpcGrpcClient::SendHandshake() {
  KLOG_INFO("[IpcGrpcClient] send handshake");
  IPCMsg handshake;
  handshake.set_msg_id(kHandshakeMsgId);
  std::shared_ptr<GrpcMsgInterface> msg = std::make_shared<IpcGrpcMsgImpl>(handshake);
  FillSource(msg);
  if (!WriteMsg(msg)) {
    KLOG_ERROR("[IpcGrpcClient] connect failed, module id: %s", mClientId.c_str());
    return false;
  }
  KLOG_INFO("Send ipc msg to server,type: %d,size:%zu", msg->GetType(),
            static_cast<size_t>(msg->GetByteSize()));
  KLOG_INFO("[IpcGrpcClient] connect success");
  return true;
}

bool IpcGrpcClient::WriteMsg(std::shared_ptr<GrpcMsgInterface> msg) {
  if (!mStream || !msg) return false;
  return mStream->Write(*msg->GetMsg());
}

bool IpcGrpcClient::ReadMsg(std::shared_ptr<GrpcMsgInterface> msg) {
  if (!mStream || !msg) return false;
  return mStream->Read(msg->GetMsg());
}

std::shared_ptr<GrpcMsgInterface> IpcGrpcClient::CreateMsg() {
  return std::make_shared<IpcGrpcMsgImpl>(IPCMsg());
}

void IpcGrpcClient::FillSource(std::shared_ptr<GrpcMsgInterface> msg) {
  if (msg && msg->GetMsg()->source().empty()) msg->GetMsg()->set_source(mClientId);
}

bool IpcGrpcClient::SendIpcMsg(const IPCMsg& msg, bool retry) {
  return SendData(std::make_shared<IpcGrpcMsgImpl>(msg), retry);
}

int32_t IpcGrpcClient::SyncSendIpcMsg(const IPCMsg& request, IPCMsg* answer, bool retry,
                                      int32_t timeoutMs) {
  std::shared_ptr<GrpcMsgInterface> answerMsg =
      std::make_shared<IpcGrpcMsgImpl>(answer != nullptr ? *answer : IPCMsg());
  const int32_t result =
      SyncSend(std::make_shared<IpcGrpcMsgImpl>(request), answerMsg, retry, timeoutMs);
  if (result == SyncSendHelper::kAnswered && answer != nullptr) *answer = *answerMsg->GetMsg();
  return result;
}

}  // namespace korva
