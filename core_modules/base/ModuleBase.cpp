#include "base/ModuleBase.h"

#include <utility>

#include "log/LogUtils.h"

namespace korva {

namespace {

// The callback that receives the library's log lines: the one of the first
// module initialised. It holds no reference: the host's callback object
// outlives every module library it loads.
IKoModuleCallback*& LogCallbackRef() {
  static IKoModuleCallback* callback = nullptr;
  return callback;
}

void ForwardLogLine(char* message, KorvaLogLevel level) {
  IKoModuleCallback* callback = LogCallbackRef();
  if (callback != nullptr) callback->PostLog(message, level);
}

}  // namespace

ModuleBase::~ModuleBase() {
  // The host stops a module before its last release; a worker still
  // running here would end the process in std::thread's destructor.
  EndWorker();
}

void ModuleBase::ResetLogForwardingForTesting() {
  LogCallbackRef() = nullptr;
  LogUtils::GetInstance()->ResetForTesting();
}

int32_t ModuleBase::Init(const char* module_id, const char* policy,
                         IKoModuleCallback* callback) {
  if (module_id == nullptr || policy == nullptr || callback == nullptr) return 1;
  module_id_ = module_id;
  host_ = callback;
  if (LogCallbackRef() == nullptr) {
    LogCallbackRef() = callback;
    LogUtils::GetInstance()->SetLogCallback(ForwardLogLine);
  }
  return OnInit(policy);
}

void ModuleBase::Start() {
  if (worker_.joinable()) return;
  worker_ = std::thread(&ModuleBase::WorkerThread, this);
}

void ModuleBase::Stop() {
  EndWorker();
  OnStop();
}

void ModuleBase::EndWorker() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

int32_t ModuleBase::Unload() { return OnUnload(); }

void ModuleBase::OnPolicy(IKoPayload* payload) {
  if (payload == nullptr) return;
  PushMsg(KoMsg(KO_MSG_POLICY, payload, "", ""));
}

int32_t ModuleBase::OnCommand(const char* source, IKoPayload* payload) {
  if (payload == nullptr) return 1;
  PushMsg(KoMsg(KO_MSG_COMMAND, payload, source, ""));
  return 0;
}

void ModuleBase::OnEvent(const char* target, IKoPayload* payload) {
  if (payload == nullptr) return;
  PushMsg(KoMsg(KO_MSG_EVENT, payload, "", target));
}

void ModuleBase::PushMsg(KoMsg msg) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(msg));
  }
  wake_.notify_all();
}

void ModuleBase::WorkerThread() {
  OnRun();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    KoMsg msg = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    ProcessMsg(msg);
    // The message and its payload go before the lock is taken again.
    msg = KoMsg();
    lock.lock();
  }
}

void ModuleBase::ProcessMsg(KoMsg& msg) {
  switch (msg.type) {
    case KO_MSG_POLICY:
      HandlePolicy(msg.payload);
      break;
    case KO_MSG_COMMAND: {
      KoObjectPtr<KoPayload> answer = HandleCommand(msg.source.c_str(), msg.payload);
      if (!host_ || !answer) break;
      const char* uuid = msg.payload->GetUuid();
      if (uuid != nullptr && answer->GetUuid() == nullptr) answer->SetUuid(uuid);
      // To the command's source exactly as it came.
      host_->PostEvent(msg.source.c_str(), answer.Get());
      break;
    }
    case KO_MSG_EVENT:
      HandleEvent(msg.target.c_str(), msg.payload);
      break;
    default:
      break;
  }
}

}  // namespace korva
