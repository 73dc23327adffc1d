// A host callback for module tests: records what a module posts (events,
// commands, log lines) and counts the references taken on it. Thread-safe;
// waits are bounded by a generous limit only so that a broken test ends.
//
//   RecordingHostCallback host;
//   module->Init("m", "{}", &host);
//   ASSERT_TRUE(host.WaitForEvents(1));
//   EXPECT_EQ(host.Events()[0].target, "source");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/IKoPayload.h"

class RecordingHostCallback : public korva::IKoModuleCallback {
 public:
  static constexpr std::chrono::seconds kWaitLimit{90};

  struct Posted {
    std::string target;  // the event's target, or the command's source
    std::string msg_id;
    std::string uuid;
    int32_t error_code = 0;
    std::string data;
  };
  struct LogLine {
    std::string text;
    int32_t level = 0;
  };

  void AddRef() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++references_;
  }
  void Release() override {
    std::lock_guard<std::mutex> lock(mutex_);
    --references_;
    changed_.notify_all();
  }
  korva::IKoPayload* PostSyncCommand(const char*, korva::IKoPayload*, int32_t* result,
                                     int32_t) override {
    if (result != nullptr) *result = 1;
    return nullptr;
  }
  void PostCommand(const char* source, korva::IKoPayload* payload) override {
    Record(commands_, source, payload);
  }
  void PostEvent(const char* target, korva::IKoPayload* payload) override {
    Record(events_, target, payload);
  }
  void PostPolicy(const char*, korva::IKoPayload*) override {}
  void PostLog(const char* text, int32_t level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    logs_.push_back({text != nullptr ? text : "", level});
    changed_.notify_all();
  }

  std::vector<Posted> Events() const { return Copy(events_); }
  std::vector<Posted> Commands() const { return Copy(commands_); }
  std::vector<LogLine> Logs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logs_;
  }
  int references() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return references_;
  }
  // True once `count` events have been posted.
  bool WaitForEvents(size_t count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return events_.size() >= count; });
  }
  // True once `done` holds for the events posted so far.
  template <typename Predicate>
  bool WaitForEventsWhere(Predicate done) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return done(events_); });
  }
  // True once `done` holds for the log lines posted so far.
  template <typename Predicate>
  bool WaitForLogsWhere(Predicate done) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return done(logs_); });
  }
  // True once the references taken on this callback are `count`.
  bool WaitForReferences(int count) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return references_ == count; });
  }

 private:
  void Record(std::vector<Posted>& into, const char* address, korva::IKoPayload* payload) {
    if (payload == nullptr) return;
    Posted posted;
    posted.target = address != nullptr ? address : "";
    posted.msg_id = payload->GetMsgId();
    posted.uuid = payload->GetUuid() != nullptr ? payload->GetUuid() : "";
    posted.error_code = payload->GetErrorCode();
    if (payload->GetData() != nullptr) posted.data.assign(payload->GetData(), payload->GetDataLength());
    std::lock_guard<std::mutex> lock(mutex_);
    into.push_back(std::move(posted));
    changed_.notify_all();
  }
  std::vector<Posted> Copy(const std::vector<Posted>& list) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Posted> events_;
  std::vector<Posted> commands_;
  std::vector<LogLine> logs_;
  int references_ = 0;
};
