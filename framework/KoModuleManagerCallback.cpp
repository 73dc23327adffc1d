// The module manager as the host callback of its modules: posting into the
// job queue, synchronous commands and log lines.
#include <string>
#include <thread>

#include "framework/KoModuleManager.h"
#include "ipc/UuidString.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "log/LogUtils.h"

namespace korva {

namespace {

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A new payload with `from`'s name, data and error code and `uuid` (none
// when null); null when memory is exhausted.
KoPayload* CopyPayload(IKoPayload& from, const char* uuid, int32_t error_code) {
  KoPayload* copy = KoPayload::Create();
  if (copy == nullptr) return nullptr;
  copy->SetData(from.GetMsgId(), from.GetData(), from.GetDataLength(), uuid);
  copy->SetErrorCode(error_code);
  return copy;
}

}  // namespace

void KoModuleManager::PostCommand(const char* source, IKoPayload* payload) {
  if (payload == nullptr) return;
  jobs_.Push(KoMsg(KO_MSG_COMMAND, payload, source, nullptr));
}

void KoModuleManager::PostEvent(const char* target, IKoPayload* payload) {
  if (payload == nullptr) return;
  jobs_.Push(KoMsg(KO_MSG_EVENT, payload, nullptr, target));
}

void KoModuleManager::PostPolicy(const char* target, IKoPayload* payload) {
  if (payload == nullptr) return;
  jobs_.Push(KoMsg(KO_MSG_POLICY, payload, nullptr, target));
}

void KoModuleManager::PostLog(const char* text, int32_t level) {
  // A module's text is data, never a format.
  const char* line = OrEmpty(text);
  switch (level) {
    case KORVA_LOG_INFO:
      KLOG_INFO("%s", line);
      break;
    case KORVA_LOG_WARN:
      KLOG_WARN("%s", line);
      break;
    case KORVA_LOG_ERROR:
      KLOG_ERROR("%s", line);
      break;
    default:
      KLOG_DEBUG("%s", line);
      break;
  }
}

IKoPayload* KoModuleManager::PostSyncCommand(const char* source, IKoPayload* request,
                                             int32_t* result, int32_t timeout_ms) {
  int32_t ignored = 0;
  if (result == nullptr) result = &ignored;
  if (request == nullptr) {
    *result = 1;
    return nullptr;
  }
  const KoObjectPtr<IKoPayload> hold(request);
  if (std::this_thread::get_id() == worker_id_.load()) {
    // Only this thread could take the answer; waiting here would also stall
    // every other message of the process.
    KLOG_ERROR("PostSyncCommand(%s) from the framework worker thread cannot be answered",
               OrEmpty(request->GetMsgId()));
    *result = SyncHelper::kTimeout;
    return nullptr;
  }
  if (!worker_started_ && std::this_thread::get_id() == setup_id_) {
    // From a module's Init or Start: the worker that would carry the
    // command starts only once they have returned.
    KLOG_ERROR("PostSyncCommand(%s) from a module's Init or Start cannot be answered",
               OrEmpty(request->GetMsgId()));
    *result = SyncHelper::kTimeout;
    return nullptr;
  }

  // The command carries the request itself when it has a uuid, else a copy
  // with a fresh one; the caller's request is never changed.
  const bool own_uuid = request->GetUuid() != nullptr;
  KoObjectPtr<IKoPayload> carried = hold;
  if (!own_uuid) {
    const std::string uuid = GenerateUuidString();
    // A request carries no error; only its answer does.
    carried = CopyPayload(*request, uuid.c_str(), 0);
    if (!carried) {
      KLOG_ERROR("PostSyncCommand(%s) cannot allocate its command", OrEmpty(request->GetMsgId()));
      *result = SyncHelper::kFailed;
      return nullptr;
    }
  }
  const KoMsg command(KO_MSG_COMMAND, carried.Get(), source, nullptr);
  sync_helper_.Add(command);
  // Checked after registering: a Shutdown that began before this point is
  // seen here, and one that begins after it releases the request just
  // registered. Either way nothing waits for an answer that cannot come.
  if (shut_down_) {
    sync_helper_.Remove(OrEmpty(carried->GetUuid()));
    KLOG_ERROR("PostSyncCommand(%s) after the framework has shut down",
               OrEmpty(request->GetMsgId()));
    *result = SyncHelper::kFailed;
    return nullptr;
  }
  KLOG_INFO("post sync cmd,source(%s),msgId(%s),uuid(%s),timeout:%d", command.source.c_str(),
            OrEmpty(carried->GetMsgId()), OrEmpty(carried->GetUuid()), timeout_ms);
  jobs_.Push(command);

  KoMsg answer;
  const int waited = sync_helper_.Wait(command, answer, timeout_ms);
  if (waited != SyncHelper::kAnswered) {
    *result = waited;
    return nullptr;
  }
  if (!answer.payload) {
    *result = 1;
    return nullptr;
  }
  // A copy made above leaves the caller's answer without uuid.
  KoPayload* copy = CopyPayload(*answer.payload, own_uuid ? answer.payload->GetUuid() : nullptr,
                                answer.payload->GetErrorCode());
  if (copy == nullptr) {
    KLOG_ERROR("PostSyncCommand(%s) cannot allocate its answer", OrEmpty(request->GetMsgId()));
    *result = SyncHelper::kFailed;
    return nullptr;
  }
  *result = copy->GetErrorCode();
  // The caller's: its count is zero and the host keeps no reference.
  return copy;
}

}  // namespace korva
