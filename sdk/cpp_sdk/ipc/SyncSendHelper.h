// The table of synchronous requests waiting for their answers, keyed by
// `uid`.
//
// Requester:  AddSyncMsg(request), write the request; on a failed write
//             EraseSyncMsg(request), else WaitSyncMsg(request, answer, ms).
// Reader:     NotifySyncMsg(msg) for every message read; only a message it
//             does not take (false) goes on to normal processing.
//
// A requester must not wait on the thread that reads its stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/GrpcMsgInterface.h"
#include "ipc/WaitObject.h"

namespace korva {

class SyncSendHelper {
 public:
  // Results of WaitSyncMsg.
  static constexpr int32_t kAnswered = 0;
  static constexpr int32_t kTimeout = 1;
  static constexpr int32_t kFailed = -1;
  static constexpr int32_t kAnsweredWhileStopping = -2;

  // Registers `request` under its `uid` (replacing an entry with that uid).
  // Requests without a uid are not registered.
  void AddSyncMsg(const std::shared_ptr<GrpcMsgInterface>& request);
  void EraseSyncMsg(const std::shared_ptr<GrpcMsgInterface>& request);
  // Waits up to `timeoutMs` (-1: without limit) for the answer of
  // `request`, and removes its entry. kAnswered and kAnsweredWhileStopping
  // set `answer`; kTimeout and kFailed (not pending, released by ReleaseAll
  // or Stop, or the wait failed) leave it unchanged.
  int32_t WaitSyncMsg(const std::shared_ptr<GrpcMsgInterface>& request,
                      std::shared_ptr<GrpcMsgInterface>& answer, int32_t timeoutMs);
  // Takes `msg` as the answer when its uid is pending: stores it, wakes the
  // requester and answers true. Only the uid decides.
  bool NotifySyncMsg(const std::shared_ptr<GrpcMsgInterface>& msg);
  // Notes that `request` was written on the stream numbered `streamEpoch`.
  // When that stream has been given up already (ReleaseUpTo), the request
  // is released at once: no answer can reach it.
  void SetStreamEpoch(const std::shared_ptr<GrpcMsgInterface>& request, uint64_t streamEpoch);
  // Wakes with kFailed the requesters whose request went out on a stream
  // numbered `streamEpoch` or lower; requests whose stream is not known yet
  // or is newer stay pending.
  void ReleaseUpTo(uint64_t streamEpoch);
  // Wakes every waiting requester with kFailed and empties the table.
  void ReleaseAll();
  // Marks the table as stopping (answers are then collected with
  // kAnsweredWhileStopping), then ReleaseAll. New requests are still taken.
  void Stop();
  void ResetStopping();

 private:
  struct SyncMsgEntry {
    std::shared_ptr<WaitObject> waitObject;
    std::shared_ptr<GrpcMsgInterface> msg;  // the request, then the answer
    bool answered = false;
    // The stream the request was written on; kUnknownEpoch until noted.
    uint64_t streamEpoch = kUnknownEpoch;
  };
  static constexpr uint64_t kUnknownEpoch = UINT64_MAX;

  // Under mMutex: hands the stored answer of the entry of `uid` to `answer`
  // and removes the entry, when that entry is still the one `waitObject`
  // belongs to and holds an answer.
  bool TakeAnswer(const std::string& uid, const std::shared_ptr<WaitObject>& waitObject,
                  std::shared_ptr<GrpcMsgInterface>& answer);

  std::atomic<bool> mStopping{false};
  std::mutex mMutex;
  std::map<std::string, SyncMsgEntry> mSyncMsgs;
  // Streams numbered below this have been given up.
  uint64_t mReleasedBelow = 0;
};

}  // namespace korva
