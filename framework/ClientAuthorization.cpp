#include "framework/ClientAuthorization.h"

#include <algorithm>
#include <set>

#include "framework/ClientAdmission.h"
#include "framework/FrameworkMsgIds.h"
#include "framework/KorvaAddressIDParser.h"
#include "ipc/IpcGrpcClient.h"
#include "log/LogUtils.h"
#include "platform/LogText.h"

namespace korva {

namespace {

using KorvaIPCModule::IPCMsg;

std::string ProcessOf(const std::string& address) {
  return address.substr(0, address.find('.'));
}

// An address the UI host hands on to the ui of every user (".uihost.<module>").
bool FansOut(const std::string& address) {
  size_t dots = 0;
  for (char c : address) dots += c == '.' ? 1 : 0;
  return dots >= 2;
}

bool IsOtherProcess(const std::string& address) {
  KorvaAddressIDParser parser("");
  parser.Parse(address);
  return !parser.IsLocal();
}

std::string UidText(const std::optional<uint32_t>& uid) {
  return uid ? std::to_string(*uid) : std::string("unknown");
}

}  // namespace

ClientAuthorization::ClientAuthorization(Routes routes) : routes_(std::move(routes)) {}

ClientAuthorization::ClientClass ClientAuthorization::ClassOf(const std::string& client_id) {
  if (client_id.starts_with(ClientAdmission::kLauncherPrefix)) return ClientClass::kLauncher;
  if (client_id.starts_with(ClientAdmission::kUiPrefix)) return ClientClass::kUi;
  return ClientClass::kProduct;
}

bool ClientAuthorization::IsSecuritySwitch(const std::string& name) {
  static const std::set<std::string> kSwitches = {
      "PROXY_DISABLE",
      "PROXY_ENABLE",
      "FEATURE_OFF",
      "FEATURE_ON",
      kExitCommand,
      kProcessExitCommand,
      "CORE_CMD_GENERATE_CSR",
      "CORE_CMD_GENERATE_CSR_USER",
      "CORE_CMD_GENERATE_CSR_FROM_PEM",
      "CORE_CMD_GENERATE_CSR_FROM_PEM_USER",
      "CORE_CMD_INSTALL_CLIENT_CERT",
      "CORE_CMD_INSTALL_CLIENT_CERT_USER",
      "CORE_CMD_DELETE_CLIENT_CERT",
      "CORE_CMD_DELETE_CLIENT_CERT_USER",
      "CORE_CMD_SIGN_BLOB",
      "CORE_CMD_SIGN_BLOB_USER",
      "CORE_CMD_QUERY_CLIENT_CERT",
      "CORE_CMD_QUERY_CLIENT_CERT_USER",
      "CORE_CMD_INSTALL_ROOT_CA",
      "CORE_CMD_INSTALL_ROOT_CA_CRL",
      "CORE_CMD_DELETE_CA",
      "CORE_CMD_QUERY_CLIENT_CERT_FINGER_PRINT",
      "CORE_CMD_QUERY_CLIENT_CERT_FINGER_PRINT_USER",
      "CORE_CMD_QUERY_CLIENT_CERT_SN",
      "CORE_CMD_QUERY_CLIENT_CERT_SN_USER",
      "CORE_CMD_DELETE_CLIENT_CERT_FINGER_PRINT",
      "CORE_CMD_DELETE_CLIENT_CERT_FINGER_PRINT_USER",
      "CORE_CMD_QUERY_CLIENT_CERT_TIME",
      "CORE_CMD_QUERY_CLIENT_CERT_TIME_USER",
      "CORE_CMD_QUERY_LOCAL_PKCS12",
      "CORE_CMD_UPDATE_LOCAL_PKCS12_PWD",
      "CORE_CMD_DELETE_LOCAL_PKCS12",
      "CORE_CMD_GENERATE_SELF_SIGNED_ROOT_CA",
      "CORE_CMD_GENERATE_SIGNED_CERT",
  };
  return kSwitches.count(name) != 0;
}

uint64_t ClientAuthorization::Admit(const std::string& client_id, std::optional<uint32_t> uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  Client& client = clients_[client_id];
  client = Client();
  client.client_class = ClassOf(client_id);
  client.uid = uid;
  client.generation = ++generations_;
  return client.generation;
}

uint64_t ClientAuthorization::GenerationOf(const std::string& client_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = clients_.find(client_id);
  return found != clients_.end() ? found->second.generation : 0;
}

void ClientAuthorization::Forget(const std::string& client_id, uint64_t generation) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = clients_.find(client_id);
  if (found == clients_.end() || found->second.generation != generation) return;
  clients_.erase(found);
  warnings_.erase(client_id);
}

void ClientAuthorization::NoteForwarded(const IPCMsg& msg) {
  if (msg.type() != IPCMsg::COMMAND) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = clients_.find(ProcessOf(msg.target()));
  if (found == clients_.end() || found->second.client_class != ClientClass::kUi) return;
  auto& pending = found->second.pending;
  if (pending.size() >= kMaxPendingRequests) pending.pop_front();
  pending.emplace_back(msg.msg_id(), msg.source());
}

std::string ClientAuthorization::Refusal(const IPCMsg& msg) {
  if (msg.type() == IPCMsg::POLICY) return "a policy comes only from the master";
  if (msg.msg_id() == kProcessConnectedEvent || msg.msg_id() == kProcessDisconnectedEvent) {
    return "process events come only from the master";
  }
  const std::string client_id = ProcessOf(msg.source());
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = clients_.find(client_id);
  if (found == clients_.end()) return "not an admitted client";
  Client& client = found->second;
  if (msg.msg_id() == IpcGrpcClient::kHandshakeMsgId && msg.target().empty()) return "";
  switch (client.client_class) {
    case ClientClass::kProduct:
      return "";
    case ClientClass::kLauncher:
      if (msg.type() != IPCMsg::COMMAND || msg.msg_id() != kShowUiCommand ||
          IsOtherProcess(msg.target())) {
        return "the command launcher only asks for the ui";
      }
      return OwnUser(client, msg) ? "" : "the command launcher asks only for its own user's ui";
    case ClientClass::kUi:
      return UiRefusal(client_id, client, msg);
  }
  return "unknown client class";
}

std::string ClientAuthorization::UiRefusal(const std::string& client_id, Client& client,
                                           const IPCMsg& msg) {
  if (IsSecuritySwitch(msg.msg_id())) return "a security switch comes only from the product";
  const std::string& target = msg.target();
  if (msg.type() == IPCMsg::EVENT && !target.empty() && TakeAnswer(client, msg)) return "";
  if (IsOtherProcess(target)) {
    const std::string process = ProcessOf(target);
    if (process == client_id || SameUserUi(client, process)) return "";
    return "a ui reaches only its own user's ui processes";
  }
  if (msg.type() == IPCMsg::COMMAND) {
    if (msg.msg_id() == kShowUiCommand && !OwnUser(client, msg)) {
      return "a ui asks only for its own user's ui";
    }
    // Commands go by name, whatever target they name.
    const std::string destination = routes_.command ? routes_.command(msg.msg_id()) : "";
    if (!destination.empty() && IsOtherProcess(destination)) {
      return "a ui command is served only by the master's modules";
    }
    return "";
  }
  if (msg.type() != IPCMsg::EVENT) return "a ui sends only commands and events";
  const std::vector<std::string> destinations =
      routes_.events ? routes_.events(msg.msg_id()) : std::vector<std::string>();
  if (!target.empty()) {
    // The ui process routes the event itself and sends it to each of the
    // routing's destinations.
    if (FansOut(target) ||
        std::find(destinations.begin(), destinations.end(), target) == destinations.end()) {
      return "a ui event goes only where the routing sends it, or answers a request";
    }
    return "";
  }
  for (const std::string& destination : destinations) {
    if (FansOut(destination) || IsOtherProcess(destination)) {
      return "a ui event reaches only the master's modules";
    }
  }
  return "";
}

bool ClientAuthorization::OwnUser(const Client& client, const IPCMsg& msg) {
  if (!client.uid) return false;
  if (*client.uid == 0) return true;
  const std::string named = msg.content_size() > 0 ? msg.content(0) : std::string();
  return !named.empty() && named == ClientAdmission::UserName(*client.uid);
}

bool ClientAuthorization::TakeAnswer(Client& client, const IPCMsg& msg) {
  for (auto it = client.pending.begin(); it != client.pending.end(); ++it) {
    if (it->first == msg.msg_id() && it->second == msg.target()) {
      client.pending.erase(it);
      return true;
    }
  }
  return false;
}

bool ClientAuthorization::SameUserUi(const Client& client, const std::string& process_id) const {
  const auto found = clients_.find(process_id);
  return found != clients_.end() && found->second.client_class == ClientClass::kUi &&
         client.uid && found->second.uid == client.uid;
}

bool ClientAuthorization::Allows(const IPCMsg& msg) {
  const std::string reason = Refusal(msg);
  if (reason.empty()) return true;
  const std::string client_id = ProcessOf(msg.source());
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = clients_.find(client_id);
  Warn(client_id, found != clients_.end() ? &found->second : nullptr, reason, msg);
  return false;
}

void ClientAuthorization::Warn(const std::string& client_id, const Client* client,
                               const std::string& reason, const IPCMsg& msg) {
  const auto now = std::chrono::steady_clock::now();
  auto& by_reason = warnings_[client_id];
  const auto found = by_reason.find(reason);
  if (found != by_reason.end() && now - found->second.last < kWarnInterval) {
    ++found->second.suppressed;
    return;
  }
  const uint64_t suppressed = found != by_reason.end() ? found->second.suppressed : 0;
  by_reason[reason] = Warning{now, 0};
  KLOG_WARN("Refused msg(%s) type(%d) to target(%s) from client(%s) uid(%s): %s; %llu more "
            "refused for this since the last warning",
            LogText::Escaped(msg.msg_id()).c_str(), static_cast<int>(msg.type()),
            LogText::Escaped(msg.target()).c_str(), LogText::Escaped(client_id).c_str(),
            client != nullptr ? UidText(client->uid).c_str() : "unknown", reason.c_str(),
            static_cast<unsigned long long>(suppressed));
}

}  // namespace korva
