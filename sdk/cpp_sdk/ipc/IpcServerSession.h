// One client stream of the IPC server, served on gRPC's callback API.
//
// Reads run one after another on gRPC's threads and hand each message to the
// session's owner (IpcServerOwner). Writes need no thread of their own: the
// caller of Queue starts the write on its thread when none is in flight,
// and each completed write starts the next queued one, so at most one write
// is in flight. The queue is bounded in messages and bytes; a client beyond
// either bound, or whose write has not completed within the write limit, is
// disconnected (the call is cancelled, its read and write then end).
//
// The stream is finished once its read side has ended and no write is in
// flight; gRPC then calls OnDone, which drops the session's hold on itself.
// Others may keep the object (the server's table, a Send in progress): after
// the end it refuses every message.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/IpcClient.h"
#include "ipc/IpcServerOwner.h"
#include "korva_ipc.pb.h"

namespace korva {

class IpcServerSession final : public IpcServerStream,
                               public std::enable_shared_from_this<IpcServerSession> {
 public:
  struct Limits {
    size_t maxMessages;
    size_t maxBytes;
    std::chrono::milliseconds writeLimit;
  };

  // Makes the session and begins reading; gRPC owns it until OnDone.
  static IpcServerSession* Open(IpcServerOwner& owner, grpc::CallbackServerContext* context,
                                const Limits& limits);

  // Set when the first message registered the stream.
  const std::string& ClientId() const { return mClientId; }
  void SetClientId(const std::string& clientId) { mClientId = clientId; }
  // gRPC's name of the peer's endpoint.
  std::string Peer() const { return mContext->peer(); }

  // What Queue did with a message.
  enum class Queued {
    kRefused,    // the stream has ended, or the queue is beyond a bound (the
                 // client is then disconnected)
    kWaiting,    // behind the write in flight
    kWriteNow,   // taken as the write in flight: the caller starts it
  };
  // Queues `msg`. On kWriteNow the caller must call StartQueuedWrite, which
  // it may do after telling of the message (no other write starts before).
  Queued Queue(const KorvaIPCModule::IPCMsg& msg, size_t bytes);
  void StartQueuedWrite();
  // Disconnects the client when its write in flight began more than the
  // write limit before `now`. Answers when the write then in flight
  // reaches the limit; none when no write is in flight.
  std::optional<std::chrono::steady_clock::time_point> CheckWrite(
      std::chrono::steady_clock::time_point now);

  void OnReadDone(bool ok) override;
  void OnWriteDone(bool ok) override;
  void OnDone() override;

 private:
  IpcServerSession(IpcServerOwner& owner, grpc::CallbackServerContext* context,
                   const Limits& limits);

  // Under mMutex: stops queuing and drops the queue; the caller then
  // cancels the call, outside the lock (gRPC may run reactions inline).
  void DisconnectLocked(const char* why);
  // Under mMutex: the finish is due when the read side has ended and no
  // write is in flight; true once for the caller that must call Finish.
  bool TakeFinishLocked();
  // Cancels the call unless gRPC has finished with it (its context is then
  // gone); callable from any thread that holds the session.
  void CancelCall();

  IpcServerOwner& mOwner;
  grpc::CallbackServerContext* mContext;
  const Limits mLimits;
  // Kept from Open until OnDone.
  std::shared_ptr<IpcServerSession> mSelf;
  // Guards mContext's life against OnDone; recursive because a cancel may
  // run reactions inline on the cancelling thread.
  std::recursive_mutex mCallMutex;
  bool mCallDone = false;
  // Touched only by the read reactions, which gRPC runs one at a time.
  KorvaIPCModule::IPCMsg mRead;
  bool mRegistered = false;
  std::string mClientId;

  std::mutex mMutex;
  std::deque<KorvaIPCModule::IPCMsg> mOutgoing;
  size_t mOutgoingBytes = 0;
  // The message being written, valid while `mWriting`.
  KorvaIPCModule::IPCMsg mInFlight;
  bool mWriting = false;
  std::optional<std::chrono::steady_clock::time_point> mWritingSince;
  // False once nothing more may be queued.
  bool mOpen = true;
  bool mReadEnded = false;
  bool mFinished = false;
};

}  // namespace korva
