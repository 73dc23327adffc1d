#include "framework/FrameworkPolicy.h"

namespace korva {

void FrameworkPolicy::SetRoutingTable(const RoutingTable& table, bool merge) {
  if (!merge) {
    routing_ = table;
    return;
  }
  for (const auto& [command, destination] : table.commands) {
    routing_.commands[command] = destination;
  }
  for (const auto& [event, destinations] : table.events) {
    std::vector<std::string>& existing = routing_.events[event];
    existing.insert(existing.end(), destinations.begin(), destinations.end());
  }
}

std::string FrameworkPolicy::GetCommandDestination(const char* command) const {
  if (command == nullptr) return {};
  const auto it = routing_.commands.find(command);
  return it != routing_.commands.end() ? it->second : std::string();
}

bool FrameworkPolicy::IsCommandListed(const char* command) const {
  return command != nullptr && routing_.commands.count(command) != 0;
}

bool FrameworkPolicy::IsEventListed(const char* event) const {
  return event != nullptr && routing_.events.count(event) != 0;
}

const std::vector<std::string>& FrameworkPolicy::GetEventDestinations(const char* event) const {
  static const std::vector<std::string> kNone;
  if (event == nullptr) return kNone;
  const auto it = routing_.events.find(event);
  return it != routing_.events.end() ? it->second : kNone;
}

}  // namespace korva
