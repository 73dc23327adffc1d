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
// `node /usr/bin/claude` matches the rule "claude = claude-code". A rule
// whose name starts with "/" names one file: it matches the executable's
// full path, or the script's when the command line gives it in full
// ("/usr/bin/claude = claude-code").
//
// A name says nothing about who put the file there: any user can copy a
// program under a listed name. The agent identity layer therefore gives an
// identity only to a process of the identity's own account whose
// executable and script no other account (root aside) can change.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class AgentRules {
 public:
  static AgentRules Parse(std::string_view text);

  // The agent type of the process, if a rule names it; `processName` is
  // the executable's full path or its file name.
  std::optional<std::string> Identify(std::string_view processName,
                                      std::string_view commandLine) const;
  size_t Count() const { return types_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> types_;  // executable name -> agent type
};
