#include "ipc/GrpcClient.h"

#include <utility>

#include "log/LogUtils.h"

namespace korva {

GrpcClient::GrpcClient(int32_t retryIntervalMs, int32_t retryCount, int32_t reconnectIntervalMs)
    : mRetryInterval(retryIntervalMs),
      mRetryCount(retryCount),
      mReconnectInterval(reconnectIntervalMs) {}

GrpcClient::~GrpcClient() = default;

bool GrpcClient::AddReceiver(const std::shared_ptr<GrpcClientReceiver>& receiver) {
  if (!receiver) return false;
  mReceivers.push_back(receiver);
  return true;
}

bool GrpcClient::Start(const KeyMaterialPaths& paths) {
  ReConnect(paths);
  StartReceiveThread(paths);
  return true;
}

void GrpcClient::StartReceiveThread(const KeyMaterialPaths& paths) {
  if (mReceiveThread.joinable()) {
    mStop = true;
    mReceiveThread.join();
    mStop = false;
  }
  mReceiveThread = std::thread(&GrpcClient::ReceiveThread, this, paths);
}

void GrpcClient::ReceiveThread(KeyMaterialPaths paths) {
  KLOG_INFO("IpcGrpcClient ReceiveThread Start successfully");
  while (!mStop) {
    std::shared_ptr<GrpcMsgInterface> msg = CreateMsg();
    if (RecvData(msg)) {
      KLOG_INFO("Receive ipc msg,type(%d) requestid(%s),content size(%d), msgid(%s)",
                msg->GetType(), msg->GetUid().c_str(), static_cast<int>(msg->GetByteSize()),
                msg->GetMsgId().c_str());
      if (!mSyncSendHelper.NotifySyncMsg(msg)) NotifyReceivers(msg);
      continue;
    }
    mSleeper.Sleep(kReadFailurePauseMs);
    if (mStop) {
      KLOG_INFO("IpcGrpcClient exit");
      break;
    }
    uint64_t givenUp = 0;
    {
      std::lock_guard<std::mutex> lock(mSendMutex);
      givenUp = mStreamEpoch;
    }
    const bool connected = ReConnect(paths);
    // Requests written on the old stream get no answer on the new one; a
    // request already written on the new stream is answered there.
    mSyncSendHelper.ReleaseUpTo(givenUp);
    if (!connected) mSleeper.Sleep(mReconnectInterval);
  }
  KLOG_INFO("IpcGrpcClient ReceiveThread Stop successfully");
}

bool GrpcClient::RecvData(std::shared_ptr<GrpcMsgInterface> msg) {
  if (mStop) {
    KLOG_INFO("IpcGrpcClient: client stopped, stop receive msg");
    return false;
  }
  std::shared_ptr<grpc::Channel> channel;
  {
    std::lock_guard<std::mutex> lock(mSendMutex);
    channel = mChannel;
  }
  if (!channel) return false;
  const grpc_connectivity_state state = channel->GetState(true);
  if (state != GRPC_CHANNEL_READY) {
    if (mStop || mLeaving) {
      KLOG_INFO("IpcGrpcClient: client stopped, stop receive msg");
    } else {
      KLOG_ERROR("IpcGrpcClient: RecvData failed state: %d", static_cast<int>(state));
    }
    return false;
  }
  if (ReadMsg(std::move(msg))) return true;
  // Stop cancels the read it waits in, and a server told to end us closes
  // the stream: neither end is a fault.
  if (mStop || mLeaving) {
    KLOG_INFO("IpcGrpcClient: client stopped, stop receive msg");
  } else {
    KLOG_ERROR("IpcGrpcClient: mStream Recv failed");
  }
  return false;
}

void GrpcClient::NotifyReceivers(std::shared_ptr<GrpcMsgInterface> msg) {
  for (const std::weak_ptr<GrpcClientReceiver>& entry : mReceivers) {
    if (std::shared_ptr<GrpcClientReceiver> receiver = entry.lock()) receiver->OnGrpcMessage(msg);
  }
}

void GrpcClient::FillSource(std::shared_ptr<GrpcMsgInterface>) {}

bool GrpcClient::TrySend(const std::shared_ptr<GrpcMsgInterface>& msg, uint64_t* streamEpoch) {
  // The receive thread may replace the channel meanwhile: use the one of
  // this moment.
  std::shared_ptr<grpc::Channel> channel;
  {
    std::lock_guard<std::mutex> lock(mSendMutex);
    channel = mChannel;
  }
  if (!channel) return false;
  const grpc_connectivity_state state = channel->GetState(true);
  if (state != GRPC_CHANNEL_READY) {
    KLOG_ERROR("IpcGrpcClient: Send failed state: %d", static_cast<int>(state));
    return false;
  }
  FillSource(msg);
  // The server may share this process's terminal: what this process logged
  // before the message reaches it before what the server logs on it.
  LogUtils::GetInstance()->FlushConsole();
  std::lock_guard<std::mutex> lock(mSendMutex);
  if (!WriteMsg(msg)) {
    KLOG_ERROR("IpcGrpcClient: mStream Write failed,eventType: %d", msg->GetType());
    return false;
  }
  if (streamEpoch != nullptr) *streamEpoch = mStreamEpoch;
  KLOG_INFO("Send ipc msg to server,type: %d,size:%zu", msg->GetType(),
            static_cast<size_t>(msg->GetByteSize()));
  return true;
}

bool GrpcClient::SendData(std::shared_ptr<GrpcMsgInterface> msg, bool retry) {
  return SendCounted(msg, retry, nullptr);
}

bool GrpcClient::SendCounted(const std::shared_ptr<GrpcMsgInterface>& msg, bool retry,
                             uint64_t* streamEpoch) {
  int32_t left = mRetryCount;
  if (mStop || !msg) return false;
  while (!TrySend(msg, streamEpoch)) {
    if (!retry || left <= 0) return false;
    --left;
    mSleeper.Sleep(mRetryInterval);
    KLOG_INFO("SendData: retrying, %d times left", left);
    if (mStop) return false;
  }
  return true;
}

int32_t GrpcClient::SyncSend(std::shared_ptr<GrpcMsgInterface> request,
                             std::shared_ptr<GrpcMsgInterface>& answer, bool retry,
                             int32_t timeoutMs) {
  int32_t left = mRetryCount;
  if (mStop || !request) return SyncSendHelper::kFailed;
  while (true) {
    mSyncSendHelper.AddSyncMsg(request);
    uint64_t streamEpoch = 0;
    if (SendCounted(request, false, &streamEpoch)) {
      mSyncSendHelper.SetStreamEpoch(request, streamEpoch);
      const int32_t result = mSyncSendHelper.WaitSyncMsg(request, answer, timeoutMs);
      if (result != SyncSendHelper::kFailed) return result;
    } else {
      KLOG_ERROR("SyncSend: Send data failed, id(%s), type(%s)", request->GetUid().c_str(),
                 request->GetMsgId().c_str());
      mSyncSendHelper.EraseSyncMsg(request);
    }
    if (!retry || left <= 0) return SyncSendHelper::kFailed;
    --left;
    mSleeper.Sleep(mRetryInterval);
    KLOG_INFO("SyncSend: retrying, %d times left", left);
    if (mStop) return SyncSendHelper::kFailed;
  }
}

void GrpcClient::CancelCall() {
  std::lock_guard<std::mutex> lock(mContextMutex);
  if (mContext) mContext->TryCancel();
}

void GrpcClient::Stop() {
  mStop = true;
  mSleeper.Interrupt();
  mSyncSendHelper.Stop();
  {
    std::lock_guard<std::mutex> lock(mContextMutex);
    if (mContext) {
      KLOG_INFO("IpcGrpcClient try cancel");
      mContext->TryCancel();
    }
  }
  if (mReceiveThread.joinable()) mReceiveThread.join();
}

void GrpcClient::ResetStop() {
  mStop = false;
  mLeaving = false;
  mSleeper.Reset();
  mSyncSendHelper.ResetStopping();
}

}  // namespace korva
