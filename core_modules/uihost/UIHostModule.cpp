#include "uihost/UIHostModule.h"

#include <json/json.h>

#include <exception>
#include <set>
#include <utility>
#include <vector>

#include "base/StringOperation.h"
#include "korva_agent_manager.pb.h"
#include "log/LogUtils.h"
#include "platform/JsonText.h"

namespace korva::uihost_module {

namespace {

constexpr char kShowUI[] = "FRAMEWORK_CMD_SHOW_UI";
constexpr char kLaunchMainUI[] = "CORE_EVT_LAUNCH_MAIN_UI";
constexpr char kProcessConnected[] = "FRAMEWORK_EVT_PROCESS_CONNECTED";
constexpr char kProcessDisconnected[] = "FRAMEWORK_EVT_PROCESS_DISCONNECTED";
constexpr char kSystemEvents[] = "CORE_EVT_COMMON_SYSTEM_EVENTS";

constexpr int32_t kDone = 0;
constexpr int32_t kFailed = 1;
constexpr int32_t kUnknownCommand = 4;

// The session events after which the active user may be another one.
const std::set<int> kUserSwitchEvents = {AgentManagerPB::USER_LOGIN_LOCAL,
                                         AgentManagerPB::USER_LOGIN_REMOTE,
                                         AgentManagerPB::USER_CHANGED, AgentManagerPB::USER_UNLOCK};

}  // namespace

UIHostModule::~UIHostModule() {
  if (launcher_) launcher_->Stop();
}

int32_t UIHostModule::OnInit(const char* policy) {
  const int32_t result = ApplyPolicy(policy);
  if (result != kDone) return result;
  if (launcher_) launcher_->Stop();
  launcher_ = launcher_options_
                  ? std::make_unique<UILauncher>(ui_id_, always_hash_user_id_, *launcher_options_)
                  : std::make_unique<UILauncher>(ui_id_, always_hash_user_id_);
  return kDone;
}

void UIHostModule::OnRun() {
  if (manage_ui_processes_ && launcher_) launcher_->Start();
}

void UIHostModule::OnStop() {
  // Whatever a later policy did to manage_ui_processes: no worker may
  // outlive the module.
  if (launcher_) launcher_->Stop();
}

int32_t UIHostModule::HandlePolicy(KoObjectPtr<IKoPayload>& payload) {
  if (!payload) return kFailed;
  // The data taken as a terminated text.
  return ApplyPolicy(PayloadData(payload.Get()).c_str());
}

int32_t UIHostModule::ApplyPolicy(const std::string& policy) {
  std::lock_guard<std::mutex> lock(policy_mutex_);
  Json::Value root;
  if (!JsonText::Parse(policy, root)) {
    KLOG_ERROR("Failed to parse policy!");
    return kFailed;
  }
  try {
    if (root.isMember("ui_id")) ui_id_ = root["ui_id"].asString();
    if (root.isMember("manage_ui_processes")) {
      manage_ui_processes_ = root["manage_ui_processes"].asBool();
    }
    if (root.isMember("always_hash_user_id")) {
      always_hash_user_id_ = root["always_hash_user_id"].asBool();
    }
  } catch (const std::exception& e) {
    KLOG_ERROR("Failed to parse policy! Error: %s", e.what());
    return kFailed;
  }
  return kDone;
}

KoObjectPtr<KoPayload> UIHostModule::HandleCommand(const char*, KoObjectPtr<IKoPayload>& request) {
  if (!request) return {};
  KoObjectPtr<KoPayload> answer(KoPayload::Create());
  if (!answer) return {};
  const std::string name = request->GetMsgId();
  answer->SetData(name.c_str(), nullptr, 0);
  if (name == kShowUI) {
    answer->SetErrorCode(HandleShowUICmd(PayloadData(request.Get())));
  } else {
    KLOG_WARN("UIHost received unknown command %s", name.c_str());
    answer->SetErrorCode(kUnknownCommand);
  }
  return answer;
}

int32_t UIHostModule::HandleShowUICmd(const std::string& user_name) {
  if (!launcher_) return kFailed;
  const std::string wanted =
      UILauncher::kUIProcPrefix + launcher_->GetUserId(user_name) + "." + ui_id_;
  for (const std::string& address : launcher_->GetUIAddresses()) {
    if (address != wanted) continue;
    KoObjectPtr<KoPayload> event(KoPayload::Create());
    if (!event) {
      KLOG_ERROR("UIHost uiLaunchEvent create failed because of memory leak");
      return kFailed;
    }
    event->SetData(kLaunchMainUI, nullptr, 0);
    const std::string target = wanted + ".";
    host()->PostEvent(target.c_str(), event.Get());
    KLOG_INFO("UIHost sent %s to %s", kLaunchMainUI, target.c_str());
    return kDone;
  }
  KLOG_ERROR("UIHost unable to find ui process %s", wanted.c_str());
  return kFailed;
}

int32_t UIHostModule::HandleEvent(const char* target, KoObjectPtr<IKoPayload>& payload) {
  if (!payload) return kFailed;
  const std::string name = payload->GetMsgId();
  const std::vector<std::string> pieces = StringOperation().Split(target, ".");
  if (pieces.size() >= 3) {
    if (!launcher_) return kDone;
    for (const std::string& address : launcher_->GetUIAddresses()) {
      const std::string forward_to = address + "." + pieces[2];
      KLOG_INFO("UIHost forwarding event %s to %s", name.c_str(), forward_to.c_str());
      host()->PostEvent(forward_to.c_str(), payload.Get());
    }
    return kDone;
  }
  KLOG_INFO("UIHost received event %s", name.c_str());
  if (name == kProcessConnected || name == kProcessDisconnected) {
    if (launcher_)
      launcher_->HandleProcessEvent(PayloadData(payload.Get()), name == kProcessConnected);
    return kDone;
  }
  if (name == kSystemEvents) {
    HandleSessionChanged(PayloadData(payload.Get()));
    return kDone;
  }
  KLOG_ERROR("UIHost received unknown event %s", name.c_str());
  return kFailed;
}

void UIHostModule::HandleSessionChanged(const std::string& data) {
  AgentManagerPB::CommSystemEvent event;
  if (!event.ParseFromString(data)) {
    KLOG_ERROR("UIHost CommSystemEvent ParseFromString error.");
    return;
  }
  if (kUserSwitchEvents.count(event.type()) != 0 && launcher_) launcher_->OnSessionChanged();
}

}  // namespace korva::uihost_module
