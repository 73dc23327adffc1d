// The transport-independent part of an IPC client: the receive thread with
// its reconnection cycle, sends with retries, synchronous sends over the
// client's own table, the receivers, and the stop sequence. Connecting,
// reading, writing and making messages are the derived class's.
//
// The receive thread reads; a message that answers a pending synchronous
// send goes to that sender, every other one to the receivers. When a read
// fails it pauses kReadFailurePauseMs, reconnects, releases the synchronous
// sends written on the streams given up (they fail with -1 and are sent
// again when they may retry; one already written on the new stream waits
// for its answer there) and, after a failed attempt, pauses the reconnect interval more;
// without limit, until Stop. Every pause is cut short by Stop.
//
// Order of use: AddReceiver, Start, SendData / SyncSend from any thread
// (SyncSend never on the receive thread), Stop before destruction.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ipc/GrpcClientReceiver.h"
#include "ipc/GrpcMsgInterface.h"
#include "ipc/KeyMaterialPaths.h"
#include "ipc/SyncSendHelper.h"
#include "korva/sdk/InterruptibleSleeper.h"

namespace korva {

class GrpcClient {
 public:
  // The pause after a failed read, before reconnecting.
  static constexpr int64_t kReadFailurePauseMs = 1000;

  // `retryCount` further attempts, `retryIntervalMs` apart, follow a failed
  // send that may retry; `reconnectIntervalMs` follows a failed
  // reconnection.
  GrpcClient(int32_t retryIntervalMs, int32_t retryCount, int32_t reconnectIntervalMs);
  GrpcClient(const GrpcClient&) = delete;
  GrpcClient& operator=(const GrpcClient&) = delete;

  // Writes `msg` when the channel is ready; with `retry`, tries again up to
  // the retry count. False once stopped.
  virtual bool SendData(std::shared_ptr<GrpcMsgInterface> msg, bool retry);
  // Writes `request` and waits up to `timeoutMs` for the message with its
  // uid: 0 answered (`answer` then refers to it), 1 time-out (not retried),
  // -2 answered while stopping, -1 not written or released. With `retry`, a
  // -1 is tried again with the same uid up to the retry count.
  virtual int32_t SyncSend(std::shared_ptr<GrpcMsgInterface> request,
                           std::shared_ptr<GrpcMsgInterface>& answer, bool retry,
                           int32_t timeoutMs);
  // One connection attempt: true when connected and announced.
  virtual bool ReConnect(const KeyMaterialPaths& paths) = 0;
  virtual bool WriteMsg(std::shared_ptr<GrpcMsgInterface> msg) = 0;
  // Blocks until a message is read into `msg` (true) or the stream ends.
  virtual bool ReadMsg(std::shared_ptr<GrpcMsgInterface> msg) = 0;
  virtual std::shared_ptr<GrpcMsgInterface> CreateMsg() = 0;
  // Puts the sender into a message on its way out; nothing here.
  virtual void FillSource(std::shared_ptr<GrpcMsgInterface> msg);
  // Hands `msg` to every receiver that still exists, in the order added.
  virtual void NotifyReceivers(std::shared_ptr<GrpcMsgInterface> msg);

  // Before Start. Held weakly; false for an empty pointer.
  bool AddReceiver(const std::shared_ptr<GrpcClientReceiver>& receiver);
  // One connection attempt, then the receive thread. Always true: a failed
  // attempt is repaired by the receive thread.
  bool Start(const KeyMaterialPaths& paths);
  // Ends every pause, fails the pending synchronous sends, cancels the call
  // and joins the receive thread. Not on the receive thread.
  void Stop();
  // Arms a stopped client again (flags, sleeper and table).
  void ResetStop();
  // The process was told to end and will Stop soon: a connection lost from
  // now on is expected, logged at info level rather than as an error.
  void ExpectStop() { mLeaving = true; }

 protected:
  // Destruction requires that Stop has joined the receive thread.
  ~GrpcClient();

  // Starts the receive thread, replacing (and joining) a running one.
  void StartReceiveThread(const KeyMaterialPaths& paths);
  void ReceiveThread(KeyMaterialPaths paths);
  bool RecvData(std::shared_ptr<GrpcMsgInterface> msg);
  // One send attempt; under mSendMutex around the write. `streamEpoch`,
  // when given, receives the number of the stream written on.
  bool TrySend(const std::shared_ptr<GrpcMsgInterface>& msg, uint64_t* streamEpoch);
  // SendData, telling the number of the stream the message went out on.
  bool SendCounted(const std::shared_ptr<GrpcMsgInterface>& msg, bool retry,
                   uint64_t* streamEpoch);
  // Cancels the current call, so that its reads and writes return.
  void CancelCall();

  std::shared_ptr<grpc::ClientContext> mContext;
  std::shared_ptr<grpc::Channel> mChannel;
  // Serialises writes and the replacement of channel, context and stream.
  std::mutex mSendMutex;
  // Under mSendMutex: the number of the current stream, raised by the
  // derived class whenever it opens a new one.
  uint64_t mStreamEpoch = 0;
  // Guards mContext alone, so that a stop can cancel a call whose write is
  // blocked while holding mSendMutex.
  std::mutex mContextMutex;
  std::atomic<bool> mStop{false};
  std::atomic<bool> mLeaving{false};
  InterruptibleSleeper mSleeper;
  std::vector<std::weak_ptr<GrpcClientReceiver>> mReceivers;
  std::thread mReceiveThread;
  SyncSendHelper mSyncSendHelper;
  int32_t mRetryInterval;
  int32_t mRetryCount;
  int32_t mReconnectInterval;
};

}  // namespace korva
