#include "settings_manager/SettingsManagerModule.h"

#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "base/UserClient.h"
#include "korva_settings_manager.pb.h"
#include "log/LogUtils.h"
#include "platform/JsonText.h"
#include "platform/RuntimeFolders.h"
#include "security/CryptoUtils.h"
#include "settings_manager/JsonFileHandler.h"
#include "settings_manager/SettingPath.h"

namespace korva {

namespace {

constexpr char kSettingChanged[] = "CORE_EVT_SETTING_CHANGED";
constexpr char kUserSuffix[] = "_USER";
constexpr int32_t kDone = 0;
constexpr int32_t kFailed = 1;
constexpr int32_t kUnknownCommand = 4;

enum class Command { kQuery, kSet, kAdd, kDelete, kSubscribe, kUnsubscribe, kUnknown };

Command CommandOf(std::string name) {
  static const std::map<std::string, Command> kCommands = {
      {"CORE_CMD_QUERY_SETTING", Command::kQuery},
      {"CORE_CMD_SET_SETTING", Command::kSet},
      {"CORE_CMD_ADD_SETTING", Command::kAdd},
      {"CORE_CMD_DEL_SETTING", Command::kDelete},
      {"CORE_CMD_SUBSCRIBE_SETTING_CHANGE", Command::kSubscribe},
      {"CORE_CMD_UNSUBSCRIBE_SETTING_CHANGE", Command::kUnsubscribe},
  };
  const std::string suffix = kUserSuffix;
  if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  const auto found = kCommands.find(name);
  return found != kCommands.end() ? found->second : Command::kUnknown;
}

// The machine-wide settings a desktop user's ui shares with the others (its
// language, a pending policy update).
constexpr char kSharedOwner[] = "System";

// A user's process reaches its own settings and the shared ones; another
// module's (the certificate manager's record of the trust it installed,
// say) are root's alone.
bool Reachable(const char* what, const std::string& sender, const SettingPath& path) {
  if (!IsUserClient(sender) || path.owner() == kSharedOwner || path.owner() == sender) return true;
  KLOG_WARN("SettingsManager refused to %s setting %s for %s: a user's process reaches only its "
            "own settings and those of %s",
            what, path.GetSettingId().c_str(), sender.c_str(), kSharedOwner);
  return false;
}

std::string QueryResponse(const std::string& setting_id, const std::string& value) {
  SettingsManagerPB::QuerySettingResponse response;
  response.set_settingid(setting_id);
  response.set_value(value);
  return response.SerializeAsString();
}

}  // namespace

int32_t SettingsManagerModule::OnInit(const char* policy) {
  // The first root set in the process stays; the host sets the same one.
  CryptoUtils::GetInstance()->SetRootDir(RuntimeFolders::StateDir());
  return ApplyPolicy(policy);
}

int32_t SettingsManagerModule::HandlePolicy(KoObjectPtr<IKoPayload>& payload) {
  if (!payload) return kFailed;
  return ApplyPolicy(PayloadData(payload.Get()));
}

int32_t SettingsManagerModule::ApplyPolicy(const std::string& policy) {
  Json::Value root;
  if (!JsonText::Parse(policy, root)) {
    KLOG_ERROR("Failed to parse Settings Manager policy!");
    return kFailed;
  }
  std::lock_guard<std::mutex> lock(policy_mutex_);
  try {
    if (root.isMember("location")) location_ = root["location"].asString();
  } catch (const std::exception& e) {
    KLOG_ERROR("Failed to parse Settings Manager policy! Error: %s", e.what());
    return kFailed;
  }
  return kDone;
}

std::string SettingsManagerModule::GetSettingFilePath(const std::string& owner) {
  std::lock_guard<std::mutex> lock(policy_mutex_);
  std::string folder = RuntimeFolders::StateDir();
  if (!location_.empty()) folder += "/" + location_;
  return folder + "/" + owner + ".json";
}

KoObjectPtr<KoPayload> SettingsManagerModule::HandleCommand(const char* source,
                                                            KoObjectPtr<IKoPayload>& request) {
  if (!request) return KoObjectPtr<KoPayload>();
  KoObjectPtr<KoPayload> answer(KoPayload::Create());
  if (!answer) return answer;
  const std::string name = request->GetMsgId();
  const std::string sender = source != nullptr ? source : "";
  const std::string data = PayloadData(request.Get());
  std::string answer_data;
  int32_t code = kUnknownCommand;
  try {
    switch (CommandOf(name)) {
      case Command::kQuery:
        code = Query(sender, data, answer_data);
        break;
      case Command::kSet:
        code = Set(sender, data, false);
        break;
      case Command::kAdd:
        code = Set(sender, data, true);
        break;
      case Command::kDelete:
        code = Delete(sender, data);
        break;
      case Command::kSubscribe:
        code = Subscribe(sender, data);
        break;
      case Command::kUnsubscribe:
        code = Unsubscribe(sender, data);
        break;
      case Command::kUnknown:
        break;
    }
  } catch (const std::exception& e) {
    // Nothing may leave the worker: out of memory, or a file error that
    // the file layer threw.
    KLOG_ERROR("SettingsManager failed on %s: %s", name.c_str(), e.what());
    code = kFailed;
  }
  answer->SetData(name.c_str(), answer_data.empty() ? nullptr : answer_data.data(),
                  static_cast<uint32_t>(answer_data.size()));
  answer->SetErrorCode(code);
  return answer;
}

int32_t SettingsManagerModule::Query(const std::string& sender, const std::string& data,
                                     std::string& response) {
  SettingPath path(sender);
  if (!path.Parse(data)) {
    KLOG_ERROR("Unable to query value for setting: %s", data.c_str());
    return kFailed;
  }
  if (!Reachable("query", sender, path)) return kFailed;
  JsonFileHandler handler(GetSettingFilePath(path.owner()));
  const std::string setting_id = path.GetSettingId();
  if (!handler.Init()) {
    response = QueryResponse(setting_id, "");
    return kFailed;
  }
  response = QueryResponse(setting_id, handler.QuerySetting(path.keys()));
  return kDone;
}

int32_t SettingsManagerModule::Set(const std::string& sender, const std::string& data,
                                   bool append) {
  // The two requests share their fields.
  SettingsManagerPB::SetSettingRequest set_request;
  SettingsManagerPB::AddSettingRequest add_request;
  const bool parsed = append ? add_request.ParseFromString(data) : set_request.ParseFromString(data);
  if (!parsed) {
    KLOG_ERROR(append ? "Invalid add setting request from %s" : "Invalid set setting request from %s",
               sender.c_str());
    return kFailed;
  }
  const std::string& path_text = append ? add_request.path() : set_request.path();
  const std::string& value = append ? add_request.value() : set_request.value();
  const bool is_string = append ? add_request.isstring() : set_request.isstring();
  SettingPath path(sender);
  if (!path.Parse(path_text)) {
    KLOG_ERROR("Invalid setting path %s", path_text.c_str());
    return kFailed;
  }
  if (!Reachable(append ? "add to" : "set", sender, path)) return kFailed;
  JsonFileHandler handler(GetSettingFilePath(path.owner()));
  if (!handler.Init() || !handler.SetSetting(path.keys(), value, is_string, append)) {
    KLOG_ERROR(append ? "Failed to add setting for %s" : "Failed to set setting for %s",
               value.c_str());
    return kFailed;
  }
  NotifySubscribers(path, sender, value);
  return kDone;
}

int32_t SettingsManagerModule::Delete(const std::string& sender, const std::string& data) {
  SettingsManagerPB::DelSettingRequest request;
  if (!request.ParseFromString(data)) {
    KLOG_ERROR("Invalid del setting request from %s", sender.c_str());
    return kFailed;
  }
  SettingPath path(sender);
  if (!path.Parse(request.path())) {
    KLOG_ERROR("Invalid setting path %s", request.path().c_str());
    return kFailed;
  }
  if (!Reachable("delete", sender, path)) return kFailed;
  JsonFileHandler handler(GetSettingFilePath(path.owner()));
  if (!handler.Init() || !handler.DeleteSetting(path.keys(), request.index())) {
    KLOG_ERROR("Failed to delete setting %s", request.path().c_str());
    return kFailed;
  }
  NotifySubscribers(path, sender, "");
  return kDone;
}

int32_t SettingsManagerModule::Subscribe(const std::string& sender, const std::string& data) {
  SettingPath path(sender);
  if (!path.Parse(data)) {
    KLOG_ERROR("Unable to subscribe %s for setting changes to %s", sender.c_str(), data.c_str());
    return kFailed;
  }
  if (!Reachable("subscribe to", sender, path)) return kFailed;
  subscriptions_[path.GetSettingId()].insert(sender);
  return kDone;
}

int32_t SettingsManagerModule::Unsubscribe(const std::string& sender, const std::string& data) {
  std::string setting_id;
  if (!data.empty()) {
    SettingPath path(sender);
    if (!path.Parse(data)) {
      KLOG_ERROR("Unable to unsubscribe setting change for %s", sender.c_str());
      return kFailed;
    }
    setting_id = path.GetSettingId();
  }
  const auto found = subscriptions_.find(setting_id);
  if (found != subscriptions_.end()) found->second.erase(sender);
  return kDone;
}

void SettingsManagerModule::NotifySubscribers(const SettingPath& path,
                                              const std::string& requester,
                                              const std::string& value) {
  const std::string setting_id = path.GetSettingId();
  std::set<std::string> receivers;
  for (const std::string& id : SettingPath::EnclosingIds(setting_id)) {
    const auto found = subscriptions_.find(id);
    if (found != subscriptions_.end()) receivers.insert(found->second.begin(), found->second.end());
  }
  if (requester != path.owner()) receivers.insert(path.owner());
  if (host() == nullptr) return;
  const std::string data = QueryResponse(setting_id, value);
  for (const std::string& receiver : receivers) {
    KoObjectPtr<KoPayload> event(KoPayload::Create());
    if (!event) continue;
    event->SetData(kSettingChanged, data.data(), static_cast<uint32_t>(data.size()));
    host()->PostEvent(receiver.c_str(), event.Get());
    KLOG_INFO("Notified %s for setting change for %s", receiver.c_str(), setting_id.c_str());
  }
}

}  // namespace korva
