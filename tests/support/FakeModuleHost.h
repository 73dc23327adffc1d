// A module host for tests of module libraries in the test's own process:
// an IKoModuleCallback that records log lines, keeps a reference to every
// posted command until ReleaseHeld, and answers synchronous commands with
// a set result and, for result 0, an answer of the request's name.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/KoPayload.h"

class FakeModuleHost : public korva::IKoModuleCallback {
 public:
  struct Line {
    int32_t level;
    std::string text;
    bool operator==(const Line&) const = default;
  };
  struct Post {
    std::string source;
    korva::IKoPayload* payload;
  };

  ~FakeModuleHost() { ReleaseHeld(); }

  void AddRef() override {}
  void Release() override {}
  korva::IKoPayload* PostSyncCommand(const char* source, korva::IKoPayload* request,
                                     int32_t* result, int32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sync_sources_.push_back(source);
    sync_uuids_.push_back(request->GetUuid() ? request->GetUuid() : "");
    *result = sync_result_;
    if (sync_result_ != 0) return nullptr;
    korva::KoPayload* answer = korva::KoPayload::Create();
    answer->SetText(request->GetMsgId(), "answer");
    return answer;
  }
  void PostCommand(const char* source, korva::IKoPayload* payload) override {
    payload->AddRef();
    std::lock_guard<std::mutex> lock(mutex_);
    held_.push_back({source, payload});
  }
  void PostEvent(const char*, korva::IKoPayload*) override {}
  void PostPolicy(const char*, korva::IKoPayload*) override {}
  void PostLog(const char* text, int32_t level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, text});
  }

  void SetSyncResult(int32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    sync_result_ = result;
  }
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<Post> held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  std::vector<std::string> sync_sources() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sync_sources_;
  }
  // The request ids of the synchronous commands, in order.
  std::vector<std::string> sync_uuids() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sync_uuids_;
  }
  // Drops the host's references to the posted commands.
  void ReleaseHeld() {
    std::vector<Post> held;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held.swap(held_);
    }
    for (Post& post : held) post.payload->Release();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::vector<Post> held_;
  std::vector<std::string> sync_sources_;
  std::vector<std::string> sync_uuids_;
  int32_t sync_result_ = 0;
};
