#include "CertCommandSenders.h"

#include "base/UserClient.h"

namespace {

const std::map<std::string, std::set<std::string>>& Defaults() {
  static const std::map<std::string, std::set<std::string>> kDefaults = {
      {"CORE_CMD_QUERY_LOCAL_PKCS12", {}},
      {"CORE_CMD_GENERATE_SIGNED_CERT", {"llmproxy"}},
      {"CORE_CMD_INSTALL_ROOT_CA", {"agent"}},
      {"CORE_CMD_SIGN_BLOB", {}},
      {"CORE_CMD_SIGN_BLOB_USER", {}},
  };
  return kDefaults;
}

}  // namespace

CertCommandSenders::CertCommandSenders() : m_senders(Defaults()) {}

void CertCommandSenders::Apply(const Json::Value& policy) {
  m_senders = Defaults();
  if (!policy.isObject() || !policy["command_senders"].isObject()) return;
  const Json::Value& entries = policy["command_senders"];
  for (const std::string& command : entries.getMemberNames()) {
    const auto found = m_senders.find(command);
    const Json::Value& senders = entries[command];
    if (found == m_senders.end() || !senders.isArray()) continue;
    std::set<std::string> allowed;
    bool texts = true;
    for (const Json::Value& sender : senders) {
      texts = texts && sender.isString();
      if (texts) allowed.insert(sender.asString());
    }
    if (texts) found->second = std::move(allowed);
  }
}

bool CertCommandSenders::Allows(const std::string& command, const std::string& source) const {
  const auto found = m_senders.find(command);
  if (found == m_senders.end()) return true;
  return !korva::IsUserClient(source) && found->second.count(source) != 0;
}
