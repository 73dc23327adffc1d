#include "framework/SyncHelper.h"

#include <cstdint>
#include <utility>

#include "log/LogUtils.h"

namespace korva {

namespace {

// The request id of `msg`, or null when it has none.
const char* UuidOf(const KoMsg& msg) {
  return msg.payload ? msg.payload->GetUuid() : nullptr;
}

const char* NameOf(const KoMsg& msg) {
  const char* name = msg.payload ? msg.payload->GetMsgId() : nullptr;
  return name != nullptr ? name : "";
}

// The outcome of waiting on a wait object: 1 timed out, 0 signalled (a
// failed wait counts as a signal), -1 the object has no event.
int WaitOn(WaitObject& wait_object, int timeout_ms) {
  switch (wait_object.event.Wait(static_cast<uint32_t>(timeout_ms))) {
    case EventResult::Timeout:
      return 1;
    case EventResult::NoHandle:
      return -1;
    default:
      return 0;
  }
}

}  // namespace

void SyncHelper::Add(const KoMsg& request) {
  const char* uuid = UuidOf(request);
  if (uuid == nullptr) {
    KLOG_ERROR("Add sync msg failed,uuid is null");
    return;
  }
  if (uuid[0] == '\0') {
    KLOG_ERROR("Add sync msg failed, uuid is empty");
    return;
  }
  auto wait_object = std::make_shared<WaitObject>();
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = table_[uuid];
  // A requester whose entry is replaced could otherwise never be woken, not
  // even by Shutdown; it is released with kFailed instead.
  if (entry.wait_object) entry.wait_object->event.Set();
  entry = Entry{std::move(wait_object), KoMsg()};
}

bool SyncHelper::Notify(const KoMsg& event) {
  const char* uuid = UuidOf(event);
  if (uuid == nullptr) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = table_.find(uuid);
  if (it == table_.end()) return false;
  KLOG_INFO("Notify SyncMsg, uuid(%s), id(%s)", uuid, NameOf(event));
  it->second.answer = event;
  it->second.wait_object->event.Set();
  return true;
}

int SyncHelper::Wait(const KoMsg& request, KoMsg& answer, int timeout_ms) {
  const char* uuid_text = UuidOf(request);
  if (uuid_text == nullptr) {
    KLOG_ERROR("SyncHelper wait failed,msg uuid is invalid");
    return kFailed;
  }
  const std::string uuid = uuid_text;
  std::shared_ptr<WaitObject> wait_object;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = table_.find(uuid);
    if (it == table_.end()) {
      KLOG_ERROR("Cannot find syncMsg,id:%s  uuid(%s)", NameOf(request), uuid.c_str());
      return kFailed;
    }
    wait_object = it->second.wait_object;
  }

  const int waited = WaitOn(*wait_object, timeout_ms);

  std::lock_guard<std::mutex> lock(mutex_);
  auto it = table_.find(uuid);
  // The entry is this waiter's only while it holds this wait object: a later
  // Add of the same uuid belongs to another requester and is left alone.
  const bool own_entry = it != table_.end() && it->second.wait_object == wait_object;
  // An answer that Notify took while the time ran out is handed over, not
  // dropped: its event was already kept from every module.
  if (own_entry && it->second.answer.payload) {
    answer = std::move(it->second.answer);
    table_.erase(it);
    return shutting_down_ ? kFailed : kAnswered;
  }
  if (waited == 1) {
    KLOG_WARN("SyncHepler send failed,wait timeout id:%s", NameOf(request));
    if (own_entry) table_.erase(it);
    return kTimeout;
  }
  if (waited == -1) {
    KLOG_WARN("IpcGrpcClient sync send failed,wait timeout id:%s,wait res:%d", NameOf(request),
              waited);
    if (own_entry) table_.erase(it);
    return kFailed;
  }
  if (!own_entry) return kFailed;  // released by ReleaseAll or by a later Add
  // Signalled (or the wait failed) without a stored answer.
  table_.erase(it);
  return shutting_down_ ? kFailed : kAnswered;
}

void SyncHelper::Shutdown() {
  shutting_down_ = true;
  ReleaseAll();
}

void SyncHelper::ReleaseAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [uuid, entry] : table_) entry.wait_object->event.Set();
  table_.clear();
}

void SyncHelper::Remove(const std::string& uuid) {
  if (uuid.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  table_.erase(uuid);
}

}  // namespace korva
