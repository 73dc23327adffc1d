#include "watchkin/AgentRules.h"

namespace {

// The agent type goes back through a 64-byte buffer with its NUL.
constexpr size_t kMaxTypeLength = 63;

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string_view FileName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The command line's second word: the script an interpreter was started on.
std::string_view ScriptPath(std::string_view commandLine) {
  const size_t end = commandLine.find(' ');
  if (end == std::string_view::npos) return {};
  std::string_view rest = commandLine.substr(end + 1);
  rest = rest.substr(0, rest.find(' '));
  if (rest.empty() || rest.front() == '-') return {};
  return rest;
}

}  // namespace

AgentRules AgentRules::Parse(std::string_view text) {
  AgentRules rules;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, equals));
    const std::string_view type = Trim(line.substr(equals + 1));
    if (name.empty() || type.empty() || type.size() > kMaxTypeLength) continue;
    rules.types_[std::string(name)] = std::string(type);
  }
  return rules;
}

std::optional<std::string> AgentRules::Identify(std::string_view processName,
                                                std::string_view commandLine) const {
  const std::string_view script = ScriptPath(commandLine);
  for (const std::string_view name : {FileName(processName), FileName(script)}) {
    if (name.empty()) continue;
    if (const auto found = types_.find(name); found != types_.end()) return found->second;
  }
  for (const std::string_view path : {processName, script}) {
    if (path.empty() || path.front() != '/') continue;
    if (const auto found = types_.find(path); found != types_.end()) return found->second;
  }
  return std::nullopt;
}
