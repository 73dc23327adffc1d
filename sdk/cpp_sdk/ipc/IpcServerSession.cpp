#include "ipc/IpcServerSession.h"

#include <algorithm>
#include <utility>

#include "log/LogUtils.h"

namespace korva {

using KorvaIPCModule::IPCMsg;

IpcServerSession::IpcServerSession(IpcServerOwner& owner, grpc::CallbackServerContext* context,
                                   const Limits& limits)
    : mOwner(owner), mContext(context), mLimits(limits) {}

IpcServerSession* IpcServerSession::Open(IpcServerOwner& owner,
                                         grpc::CallbackServerContext* context,
                                         const Limits& limits) {
  std::shared_ptr<IpcServerSession> session(new IpcServerSession(owner, context, limits));
  session->mSelf = session;
  session->StartRead(&session->mRead);
  return session.get();
}

void IpcServerSession::OnReadDone(bool ok) {
  if (ok) {
    if (!mRegistered) {
      if (!mOwner.OnFirstMessage(shared_from_this(), mRead)) {
        // Never registered: nothing was queued, nothing is in flight.
        {
          std::lock_guard<std::mutex> lock(mMutex);
          mOpen = false;
          mReadEnded = true;
          mFinished = true;
        }
        Finish(grpc::Status::CANCELLED);
        return;
      }
      mRegistered = true;
    }
    mOwner.OnMessage(*this, mRead);
    StartRead(&mRead);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mOpen = false;
    mOutgoing.clear();
    mOutgoingBytes = 0;
  }
  if (mRegistered) mOwner.OnEnded(shared_from_this());
  bool finish = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mReadEnded = true;
    finish = TakeFinishLocked();
  }
  if (finish) Finish(grpc::Status::OK);
}

IpcServerSession::Queued IpcServerSession::Queue(const IPCMsg& msg, size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mOpen) return Queued::kRefused;
    if (mOutgoing.size() < mLimits.maxMessages && mOutgoingBytes + bytes <= mLimits.maxBytes) {
      if (mWriting) {
        mOutgoing.push_back(msg);
        mOutgoingBytes += bytes;
        return Queued::kWaiting;
      }
      mWriting = true;
      mInFlight = msg;
      mWritingSince = std::chrono::steady_clock::now();
      return Queued::kWriteNow;
    }
    DisconnectLocked("reads too slowly");
  }
  CancelCall();
  return Queued::kRefused;
}

void IpcServerSession::StartQueuedWrite() { StartWrite(&mInFlight); }

void IpcServerSession::OnWriteDone(bool ok) {
  bool next = false;
  bool cancel = false;
  bool finish = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mWritingSince.reset();
    if (!ok && mOpen) {
      KLOG_ERROR("write to module:%s failed, type %s, size %zu", mClientId.c_str(),
                 mInFlight.msg_id().c_str(), mInFlight.ByteSizeLong());
      mOpen = false;
      mOutgoing.clear();
      mOutgoingBytes = 0;
      cancel = true;
    }
    if (mOpen && !mOutgoing.empty()) {
      mInFlight = std::move(mOutgoing.front());
      mOutgoing.pop_front();
      mOutgoingBytes -= std::min(mOutgoingBytes, mInFlight.ByteSizeLong());
      mWritingSince = std::chrono::steady_clock::now();
      next = true;
    } else {
      mWriting = false;
      finish = TakeFinishLocked();
    }
  }
  if (cancel) CancelCall();
  if (next) StartWrite(&mInFlight);
  if (finish) Finish(grpc::Status::OK);
}

std::optional<std::chrono::steady_clock::time_point> IpcServerSession::CheckWrite(
    std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mOpen || !mWritingSince) return std::nullopt;
    if (now - *mWritingSince <= mLimits.writeLimit) return *mWritingSince + mLimits.writeLimit;
    DisconnectLocked("has not read a message for 5 s");
  }
  CancelCall();
  return std::nullopt;
}

void IpcServerSession::DisconnectLocked(const char* why) {
  KLOG_WARN("IpcServer: client(%s) %s, disconnected", mClientId.c_str(), why);
  mOpen = false;
  mOutgoing.clear();
  mOutgoingBytes = 0;
}

bool IpcServerSession::TakeFinishLocked() {
  if (!mReadEnded || mWriting || mFinished) return false;
  mFinished = true;
  return true;
}

void IpcServerSession::CancelCall() {
  std::lock_guard<std::recursive_mutex> lock(mCallMutex);
  if (!mCallDone) mContext->TryCancel();
}

void IpcServerSession::OnDone() {
  {
    std::lock_guard<std::recursive_mutex> lock(mCallMutex);
    mCallDone = true;
  }
  // The last use of this object here: it may go with its own hold.
  std::shared_ptr<IpcServerSession> self = std::move(mSelf);
}

}  // namespace korva
