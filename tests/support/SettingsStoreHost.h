// A host callback for modules that keep settings through the settings
// manager: synchronous CORE_CMD_QUERY_SETTING commands are answered from an
// in-memory table (a setting never written answers an empty value), and
// CORE_CMD_SET_SETTING commands, posted or synchronous, are recorded and
// applied to that table (a synchronous one answered 0). FailQueries makes
// every query, FailStores every synchronous set, fail with that code
// instead (a time-out or a missing answer of the framework).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "korva/sdk/KoPayload.h"
#include "korva_settings_manager.pb.h"
#include "support/RecordingHostCallback.h"

class SettingsStoreHost : public RecordingHostCallback {
 public:
  korva::IKoPayload* PostSyncCommand(const char* source, korva::IKoPayload* request,
                                     int32_t* result, int32_t timeout_ms) override {
    if (request != nullptr && std::string(request->GetMsgId()) == "CORE_CMD_SET_SETTING") {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        *result = store_result_;
        if (store_result_ != 0) return nullptr;
      }
      PostCommand(source, request);
      korva::KoPayload* answer = korva::KoPayload::Create();
      answer->SetData("CORE_CMD_SET_SETTING", nullptr, 0);
      return answer;
    }
    if (request == nullptr || std::string(request->GetMsgId()) != "CORE_CMD_QUERY_SETTING") {
      return RecordingHostCallback::PostSyncCommand(source, request, result, timeout_ms);
    }
    const std::string path(request->GetData(), request->GetDataLength());
    std::lock_guard<std::mutex> lock(mutex_);
    ++queries_;
    *result = query_result_;
    if (query_result_ != 0) return nullptr;
    SettingsManagerPB::QuerySettingResponse response;
    response.set_settingid(path);
    response.set_value(values_[path]);
    const std::string data = response.SerializeAsString();
    korva::KoPayload* answer = korva::KoPayload::Create();
    answer->SetData("CORE_CMD_QUERY_SETTING", data.data(), static_cast<uint32_t>(data.size()));
    return answer;
  }
  void PostCommand(const char* source, korva::IKoPayload* payload) override {
    RecordingHostCallback::PostCommand(source, payload);
    SettingsManagerPB::SetSettingRequest request;
    if (payload == nullptr || std::string(payload->GetMsgId()) != "CORE_CMD_SET_SETTING" ||
        !request.ParseFromArray(payload->GetData(), static_cast<int>(payload->GetDataLength()))) {
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    values_[request.path()] = request.value();
  }

  void Set(const std::string& path, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[path] = value;
  }
  std::string Value(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_[path];
  }
  void FailQueries(int32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    query_result_ = result;
  }
  void FailStores(int32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    store_result_ = result;
  }
  int queries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> values_;
  int32_t query_result_ = 0;
  int32_t store_result_ = 0;
  int queries_ = 0;
};
