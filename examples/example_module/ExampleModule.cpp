#include "ExampleModule.h"

#include <exception>
#include <system_error>
#include <utility>

#include "korva/sdk/KoPayload.h"

namespace korva::example {

namespace {

constexpr int32_t kLogInfo = 1;

}  // namespace

int32_t ExampleModule::Init(const char* module_id, const char* policy,
                            IKoModuleCallback* callback) {
  if (module_id == nullptr || callback == nullptr) return 1;
  id_ = module_id;
  callback_ = callback;
  Json::Value value;
  try {
    Json::Reader reader;
    if (policy == nullptr || !reader.parse(policy, value) || !value.isObject()) {
      value = Json::Value(Json::objectValue);
    }
    Configure(value);
  } catch (const std::exception&) {
    // A policy that jsoncpp refuses by throwing, or a setting of the wrong
    // kind: the module does not run.
    return 1;
  }
  return 0;
}

void ExampleModule::OnPolicy(IKoPayload* payload) {
  Log("policy " + std::string(payload->GetMsgId()) + " received");
}

int32_t ExampleModule::Unload() {
  Log("unloaded");
  return 0;
}

void ExampleModule::Log(const std::string& text) const {
  callback_->PostLog(("[" + id_ + "] " + text).c_str(), kLogInfo);
}

std::string ExampleModule::DataOf(IKoPayload* payload) {
  if (payload == nullptr || payload->GetData() == nullptr) return "";
  return std::string(payload->GetData(), payload->GetDataLength());
}

void ExampleModule::Answer(const char* source, IKoPayload* request,
                           const std::string& data) const {
  KoObjectPtr<KoPayload> answer(KoPayload::Create());
  if (!answer) return;
  answer->SetText(request->GetMsgId(), data.c_str(), request->GetUuid());
  callback_->PostEvent(source, answer.Get());
}

KoObjectPtr<IKoPayload> ExampleModule::SendSync(const std::string& name, const std::string& data,
                                                int32_t timeout_ms, int32_t* result) const {
  KoObjectPtr<KoPayload> request(KoPayload::Create());
  if (!request) return KoObjectPtr<IKoPayload>();
  request->SetText(name.c_str(), data.c_str());
  // The answer is the caller's: it comes with a count of zero.
  return KoObjectPtr<IKoPayload>(
      callback_->PostSyncCommand(id_.c_str(), request.Get(), result, timeout_ms));
}

bool ExampleModule::StartWorker(std::chrono::milliseconds period, std::function<void()> tick) {
  period_ = period;
  tick_ = std::move(tick);
  try {
    worker_ = std::thread(&ExampleModule::WorkerLoop, this);
  } catch (const std::system_error&) {
    Log("no worker thread");
    return false;
  }
  return true;
}

void ExampleModule::RunOnWorker(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void ExampleModule::StopWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ExampleModule::WorkerLoop() {
  auto next_tick = std::chrono::steady_clock::now() + period_;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    auto ready = [this] { return stopping_ || !jobs_.empty(); };
    if (tick_) {
      wake_.wait_until(lock, next_tick, ready);
    } else {
      wake_.wait(lock, ready);
    }
    if (stopping_) break;
    std::function<void()> job;
    bool is_tick = false;
    if (!jobs_.empty()) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
    } else if (tick_ && std::chrono::steady_clock::now() >= next_tick) {
      job = tick_;
      is_tick = true;
    }
    if (!job) continue;
    lock.unlock();
    job();
    // A tick that waited long for its answer does not bring the next
    // one closer.
    if (is_tick) next_tick = std::chrono::steady_clock::now() + period_;
    lock.lock();
  }
}

}  // namespace korva::example
