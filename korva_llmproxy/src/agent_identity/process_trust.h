// Whether a new process may start an AI agent of the identity context's
// user. The agent identity (the redirect to the proxy, the agent's token
// on its MCP calls) is a credential of one account: a process gets it only
// when it runs as that account, and only when no other account could have
// put the program there. A program whose file, or any folder above it, is
// writable by an account other than the process's own or root could have
// been replaced or planted by that account, whatever it is named; the same
// holds for the script an interpreter runs (the command line's second
// word, when it names a file). Group- and world-writable entries count as
// writable by others, except folders with the sticky bit, where only an
// entry's owner may replace it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace korva::agent_identity {

// True when process `pid` runs as the account named `user_name` and its
// executable (and script) can be changed only by that account or root;
// else false with the reason in `why`.
bool may_start_agent(uint32_t pid, const std::string& command_line, const std::string& user_name,
                     std::string* why);

// True when `path` and every folder above it can be changed only by `uid`
// or root.
bool only_writable_by(const std::string& path, uid_t uid);

}  // namespace korva::agent_identity
