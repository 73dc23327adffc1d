// The agent rules of the agent-monitor library: which programs of the
// machine are AI agents, and of which agent type.
//
// One rule a line, "<executable name> = <agent type>"; blank lines and
// lines starting with "#" are skipped, white space around both sides is
// dropped, and a later rule for the same name replaces an earlier one.
// Lines without "=", with an empty side or with an agent type longer than
// 63 bytes are skipped. A process matches a rule by the file name of its
// executable, or by the file name of the script an interpreter runs for it
// (the command line's second word, unless it is an option), so that
// `node /usr/bin/claude` matches the rule "claude = claude-code".
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class AgentRules {
 public:
  static AgentRules Parse(std::string_view text);

  // The agent type of the process, if a rule names it.
  std::optional<std::string> Identify(std::string_view processName,
                                      std::string_view commandLine) const;
  size_t Count() const { return types_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> types_;  // executable name -> agent type
};
