// The settings manager: other modules keep small persistent settings here,
// one JSON file per owner in the policy's `location` below the state
// folder, and are told of changes to settings they subscribed to.
//
// Commands (each also under its name with "_USER", answered alike under
// the name received): CORE_CMD_QUERY_SETTING, CORE_CMD_SET_SETTING,
// CORE_CMD_ADD_SETTING, CORE_CMD_DEL_SETTING,
// CORE_CMD_SUBSCRIBE_SETTING_CHANGE, CORE_CMD_UNSUBSCRIBE_SETTING_CHANGE.
// Error codes: 0 done, 1 bad request or failure, 4 unknown command.
//
// A successful change sends CORE_EVT_SETTING_CHANGED to every subscriber of
// the setting or of a setting that encloses it, and to the setting's owner
// when another module made the change, before the command's answer.
// Subscriptions live in memory only.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "base/ModuleBase.h"

namespace korva {

class SettingPath;

class SettingsManagerModule : public ModuleBase {
 public:
  bool per_user() const { return per_user_; }

 protected:
  explicit SettingsManagerModule(bool per_user = false) : per_user_(per_user) {}
  ~SettingsManagerModule() = default;

  int32_t OnInit(const char* policy) override;
  void OnRun() override {}
  void OnStop() override {}
  int32_t OnUnload() override { return 0; }
  int32_t HandlePolicy(KoObjectPtr<IKoPayload>& payload) override;
  KoObjectPtr<KoPayload> HandleCommand(const char* source,
                                       KoObjectPtr<IKoPayload>& request) override;
  int32_t HandleEvent(const char*, KoObjectPtr<IKoPayload>&) override { return 0; }

 private:
  int32_t ApplyPolicy(const std::string& policy);
  std::string GetSettingFilePath(const std::string& owner);

  // `response`: the serialized answer, when there is one.
  int32_t Query(const std::string& sender, const std::string& data, std::string& response);
  int32_t Set(const std::string& sender, const std::string& data, bool append);
  int32_t Delete(const std::string& sender, const std::string& data);
  int32_t Subscribe(const std::string& sender, const std::string& data);
  int32_t Unsubscribe(const std::string& sender, const std::string& data);
  void NotifySubscribers(const SettingPath& path, const std::string& requester,
                         const std::string& value);

  // Set in the per-user variant; the settings manager does not look at it.
  const bool per_user_;
  std::mutex policy_mutex_;
  std::string location_;
  // Settings id -> subscriber addresses.
  std::map<std::string, std::set<std::string>> subscriptions_;
};

// The variant that the host loads into a user's process.
class SettingsManagerModuleUser : public SettingsManagerModule {
 protected:
  SettingsManagerModuleUser() : SettingsManagerModule(true) {}
  ~SettingsManagerModuleUser() = default;
};

}  // namespace korva
