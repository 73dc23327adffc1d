#include "ipc/SyncSendHelper.h"

#include <algorithm>

#include "log/LogUtils.h"

namespace korva {

namespace {

// The outcome of signalling, as the log line reports it: 0 signalled, -1 no
// event, else the event's failure code.
int SignalOutcome(const std::shared_ptr<WaitObject>& waitObject) {
  if (!waitObject) return -1;
  EventResult result = waitObject->event.Set();
  if (result == EventResult::Ok) return 0;
  if (result == EventResult::NoHandle) return -1;
  return static_cast<int>(result);
}

}  // namespace

void SyncSendHelper::AddSyncMsg(const std::shared_ptr<GrpcMsgInterface>& request) {
  if (!request) {
    KLOG_ERROR("addSyncMsg failed, msg is null");
    return;
  }
  const std::string uid = request->GetUid();
  if (uid.empty()) {
    KLOG_WARN("addSyncMsg failed,requestId is empty,type:%d", request->GetType());
    return;
  }
  auto waitObject = std::make_shared<WaitObject>();
  std::lock_guard<std::mutex> lock(mMutex);
  mSyncMsgs[uid] = SyncMsgEntry{std::move(waitObject), request, false};
}

void SyncSendHelper::EraseSyncMsg(const std::shared_ptr<GrpcMsgInterface>& request) {
  if (!request) {
    KLOG_ERROR("EraseSyncMsg failed, msg is null");
    return;
  }
  const std::string uid = request->GetUid();
  if (uid.empty()) return;
  std::lock_guard<std::mutex> lock(mMutex);
  mSyncMsgs.erase(uid);
}

int32_t SyncSendHelper::WaitSyncMsg(const std::shared_ptr<GrpcMsgInterface>& request,
                                    std::shared_ptr<GrpcMsgInterface>& answer,
                                    int32_t timeoutMs) {
  if (!request) {
    KLOG_ERROR("WaitSyncMsg failed, msg is null");
    return kFailed;
  }
  const std::string uid = request->GetUid();
  std::shared_ptr<WaitObject> waitObject;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mSyncMsgs.find(uid);
    if (it == mSyncMsgs.end()) {
      KLOG_ERROR("Cannot find syncMsg,type:%d:", request->GetType());
      return kFailed;
    }
    waitObject = it->second.waitObject;
  }

  // -1 (and any negative time-out) waits without limit.
  const EventResult waited = waitObject ? waitObject->event.Wait(static_cast<uint32_t>(timeoutMs))
                                        : EventResult::NoHandle;

  std::lock_guard<std::mutex> lock(mMutex);
  // An answer stored just as the time ran out has been taken from its
  // reader already; it is delivered, not lost.
  if (TakeAnswer(uid, waitObject, answer)) {
    return mStopping.load() ? kAnsweredWhileStopping : kAnswered;
  }
  if (waited == EventResult::Ok) return kFailed;  // released by ReleaseAll or Stop
  if (waited == EventResult::Timeout) {
    KLOG_WARN("IpcGrpcClient sync send failed,wait timeout type:%d,id:%s", request->GetType(),
              uid.c_str());
    mSyncMsgs.erase(uid);
    return kTimeout;
  }
  KLOG_WARN("IpcGrpcClient sync send failed,wait timeout type:%d,wait res:%d", request->GetType(),
            -1);
  mSyncMsgs.erase(uid);
  return kFailed;
}

bool SyncSendHelper::TakeAnswer(const std::string& uid,
                                const std::shared_ptr<WaitObject>& waitObject,
                                std::shared_ptr<GrpcMsgInterface>& answer) {
  auto it = mSyncMsgs.find(uid);
  if (it == mSyncMsgs.end() || it->second.waitObject != waitObject || !it->second.answered) {
    return false;
  }
  answer = it->second.msg;
  mSyncMsgs.erase(it);
  return true;
}

bool SyncSendHelper::NotifySyncMsg(const std::shared_ptr<GrpcMsgInterface>& msg) {
  if (!msg) {
    KLOG_ERROR("NotifySyncMsg failed, msg is null");
    return false;
  }
  const std::string uid = msg->GetUid();
  if (uid.empty()) return false;

  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mSyncMsgs.find(uid);
  if (it == mSyncMsgs.end()) return false;
  const std::string msgId = msg->GetMsgId();
  KLOG_INFO("NotifySyncMsg, type(%s), id(%s), src(%s), EventType(%d)", msgId.c_str(), uid.c_str(),
            msg->GetSource().c_str(), msg->GetType());
  it->second.msg = msg;
  it->second.answered = true;
  const int outcome = SignalOutcome(it->second.waitObject);
  KLOG_INFO("Recv Sync msg,id(%s),type(%s) Set Event:%d", uid.c_str(), msgId.c_str(), outcome);
  return true;
}

void SyncSendHelper::SetStreamEpoch(const std::shared_ptr<GrpcMsgInterface>& request,
                                    uint64_t streamEpoch) {
  if (!request) return;
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mSyncMsgs.find(request->GetUid());
  if (it == mSyncMsgs.end() || it->second.answered) return;
  it->second.streamEpoch = streamEpoch;
  if (streamEpoch >= mReleasedBelow) return;
  SignalOutcome(it->second.waitObject);
  mSyncMsgs.erase(it);
}

void SyncSendHelper::ReleaseUpTo(uint64_t streamEpoch) {
  std::lock_guard<std::mutex> lock(mMutex);
  mReleasedBelow = std::max(mReleasedBelow, streamEpoch + 1);
  for (auto it = mSyncMsgs.begin(); it != mSyncMsgs.end();) {
    if (it->second.answered || it->second.streamEpoch >= mReleasedBelow) {
      ++it;
      continue;
    }
    SignalOutcome(it->second.waitObject);
    it = mSyncMsgs.erase(it);
  }
}

void SyncSendHelper::ReleaseAll() {
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto& [uid, entry] : mSyncMsgs) SignalOutcome(entry.waitObject);
  mSyncMsgs.clear();
}

void SyncSendHelper::Stop() {
  mStopping.store(true);
  ReleaseAll();
}

void SyncSendHelper::ResetStopping() { mStopping.store(false); }

}  // namespace korva
