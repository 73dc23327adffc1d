// Who may send the certificate manager's sensitive commands: reading a
// local store's private key (CORE_CMD_QUERY_LOCAL_PKCS12), issuing a
// certificate under the local root CA (CORE_CMD_GENERATE_SIGNED_CERT),
// trusting a root CA (CORE_CMD_INSTALL_ROOT_CA) and signing with a stored
// key (CORE_CMD_SIGN_BLOB[_USER]). Routing decides which module receives a
// command, not who sends it, so the sender's address is checked here.
//
// The module policy's "command_senders" maps a command to the sender
// addresses (as the host hands them over: "llmproxy", "3.m") that may send
// it, replacing that command's default. The defaults are the modules of the
// shipped policy that send them: the AI-traffic proxy asks for leaf
// certificates and the agent manager installs the server's root CA; nobody
// reads stored keys or signs. Commands not listed here are open to every
// sender.
//
// The lists come from the policy file alone (the host drops policies that
// arrive from other processes) and only name the product's own senders:
// a process that a desktop user runs (its ui "korva_ui_..." or the command
// launcher "cmd_launcher_...") never passes, whatever a list says.
#pragma once

#include <json/value.h>

#include <map>
#include <set>
#include <string>

class CertCommandSenders {
 public:
  CertCommandSenders();

  // The defaults, then the policy's "command_senders" entries; an entry
  // that is not an array of texts, or names a command not listed above,
  // is skipped.
  void Apply(const Json::Value& policy);
  bool Allows(const std::string& command, const std::string& source) const;

 private:
  std::map<std::string, std::set<std::string>> m_senders;
};
