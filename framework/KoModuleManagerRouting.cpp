// The module manager's routing and delivery, on its worker thread, and the
// hand-over of messages that arrive over IPC.
#include <string>
#include <vector>

#include "framework/FrameworkMsgIds.h"
#include "framework/KoModuleManager.h"
#include "framework/KorvaMsgConverter.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "log/LogUtils.h"

namespace korva {

namespace {

// The error code of the host's answer to a command that has no destination.
constexpr int32_t kUnsupportedCommand = 4;

const char* NameOf(const KoMsg& msg) {
  const char* name = msg.payload->GetMsgId();
  return name != nullptr ? name : "";
}

}  // namespace

std::string KoModuleManager::CommandDestination(const std::string& name) const {
  return policy_manager_ ? policy_manager_->GetPolicy().GetCommandDestination(name.c_str()) : "";
}

std::vector<std::string> KoModuleManager::EventDestinations(const std::string& name) const {
  if (!policy_manager_) return {};
  return policy_manager_->GetPolicy().GetEventDestinations(name.c_str());
}

void KoModuleManager::PostKoMsg(const KoMsg& msg) {
  switch (msg.type) {
    case KO_MSG_POLICY:
      PostPolicy(msg.target.c_str(), msg.payload.Get());
      break;
    case KO_MSG_COMMAND:
      if (msg.payload) jobs_.Push(msg);
      break;
    case KO_MSG_EVENT:
      PostEvent(msg.target.c_str(), msg.payload.Get());
      break;
    default:
      KLOG_ERROR("Unknown message type");
      break;
  }
}

void KoModuleManager::ProcessJob(KoMsg& msg) {
  switch (msg.type) {
    case KO_MSG_POLICY:
      if (msg.target.empty()) {
        KLOG_ERROR("Received policy without target!");
        return;
      }
      if (MsgSentToOtherProcess(msg.target, msg)) return;
      if (IKoModule* module = FindModule(msg.target)) module->OnPolicy(msg.payload.Get());
      return;
    case KO_MSG_COMMAND:
      ProcessJobCommand(msg);
      return;
    case KO_MSG_EVENT: {
      // The answer of a pending PostSyncCommand reaches no module.
      if (sync_helper_.Notify(msg)) return;
      std::vector<std::string> destinations;
      const bool addressed = !msg.target.empty();
      if (addressed) {
        destinations.push_back(msg.target);
      } else {
        destinations = policy_manager_->GetPolicy().GetEventDestinations(NameOf(msg));
        // Outside the master an event without a route goes to the master.
        if (destinations.empty() && !process_id_.empty()) destinations.emplace_back();
      }
      DispatchEvents(destinations, msg, addressed);
      return;
    }
    default:
      KLOG_DEBUG("Unknown message type: %d", msg.type);
      return;
  }
}

void KoModuleManager::ProcessJobCommand(KoMsg& msg) {
  if (ProcessFrameworkMsg(msg)) return;
  // Commands go by name alone; the message's own target plays no part.
  const std::string destination =
      policy_manager_->GetPolicy().GetCommandDestination(NameOf(msg));
  if (!process_id_.empty() && !msg.target.empty() && !IsLocalAddress(destination)) {
    // A command with a target came from the master, which has routed it
    // once. Handing it on would have the master route it again, and with
    // routes that disagree it would go round for ever: it is answered here.
    KLOG_ERROR("Received command %s for %s without a route in process %s", NameOf(msg),
               msg.target.c_str(), process_id_.c_str());
    AnswerUnroutedCommand(msg);
    return;
  }
  if (!destination.empty() || !process_id_.empty()) {
    // Outside the master a command without a route goes to the master.
    if (MsgSentToOtherProcess(destination, msg)) return;
    if (IKoModule* module = FindModule(destination)) {
      module->OnCommand(msg.source.c_str(), msg.payload.Get());
    }
    return;
  }
  // Listed with an empty destination: known, and served by no module of
  // this configuration (an optional menu item's query, say).
  if (policy_manager_->GetPolicy().IsCommandListed(NameOf(msg))) {
    KLOG_DEBUG("Received command %s without target!", NameOf(msg));
  } else {
    KLOG_WARN("Received command %s without target!", NameOf(msg));
  }
  AnswerUnroutedCommand(msg);
}

void KoModuleManager::AnswerUnroutedCommand(const KoMsg& msg) {
  KoObjectPtr<KoPayload> answer(KoPayload::Create());
  if (!answer) return;
  answer->SetData(NameOf(msg), nullptr, 0, msg.payload->GetUuid());
  answer->SetErrorCode(kUnsupportedCommand);
  PostEvent(msg.source.c_str(), answer.Get());
}

bool KoModuleManager::ProcessFrameworkMsg(const KoMsg& msg) {
  if (std::string(NameOf(msg)) != kProcessExitCommand) return false;
  KLOG_INFO("Received framework exit request, trigger process exit");
  if (std::shared_ptr<IpcClientReceiver> owner = owner_.lock()) {
    KorvaIPCModule::IPCMsg exit;
    exit.set_type(KorvaIPCModule::IPCMsg::EVENT);
    exit.set_msg_id(kExitCommand);
    exit.set_target(process_id_ + ".");
    owner->ReceiveIpcMsg(exit);
  }
  return true;
}

void KoModuleManager::DispatchEvents(const std::vector<std::string>& destinations, KoMsg& msg,
                                     bool addressed) {
  if (destinations.empty()) {
    // Listed with no destinations: known, and followed by no module of this
    // configuration.
    if (policy_manager_->GetPolicy().IsEventListed(NameOf(msg))) {
      KLOG_DEBUG("Received event %s without target!", NameOf(msg));
    } else {
      KLOG_ERROR("Received event %s without target!", NameOf(msg));
    }
    return;
  }
  for (const std::string& destination : destinations) {
    if (MsgSentToOtherProcess(destination, msg)) continue;
    IKoModule* module = FindModule(destination);
    if (module == nullptr) {
      // The sender's own choice of receiver, which this configuration may
      // not run (a setting's owner told of a change, say); a routing entry
      // naming a module that is not loaded is a configuration fault.
      if (addressed) {
        KLOG_DEBUG("Cannot find target(%s) for given event", destination.c_str());
      } else {
        KLOG_ERROR("Cannot find target(%s) for given event", destination.c_str());
      }
      continue;
    }
    // The full address, with any part after the second.
    module->OnEvent(destination.c_str(), msg.payload.Get());
  }
}

bool KoModuleManager::MsgSentToOtherProcess(const std::string& destination, const KoMsg& msg) {
  address_parser_->Parse(destination);
  if (address_parser_->IsLocal()) return false;
  std::shared_ptr<IpcClientReceiver> owner = owner_.lock();
  if (!owner) {
    KLOG_ERROR("Unable to dispatch msg with target(%s) to other process", destination.c_str());
    return false;
  }
  KorvaIPCModule::IPCMsg out;
  KorvaMsgConverter::InProc2OutOfProc(msg, out);
  out.set_target(destination);
  owner->ReceiveIpcMsg(out);
  KLOG_INFO("Forwarded msg(%s) to other process", NameOf(msg));
  return true;
}

bool KoModuleManager::IsLocalAddress(const std::string& address) {
  if (address.empty()) return false;
  address_parser_->Parse(address);
  return address_parser_->IsLocal();
}

IKoModule* KoModuleManager::FindModule(const std::string& address) {
  address_parser_->Parse(address);
  auto it = modules_.find(address_parser_->GetModuleKey());
  return it != modules_.end() ? it->second.Get() : nullptr;
}

}  // namespace korva
