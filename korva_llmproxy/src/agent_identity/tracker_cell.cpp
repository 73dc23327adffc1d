#include "agent_identity/tracker_cell.h"

#include <mutex>

namespace korva::agent_identity {
namespace {

std::mutex g_mutex;
std::shared_ptr<AgentTracker> g_tracker;  // written once

}  // namespace

bool offer_tracker(std::shared_ptr<AgentTracker> tracker) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_tracker || !tracker) return false;
  g_tracker = std::move(tracker);
  return true;
}

std::shared_ptr<AgentTracker> current_tracker() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_tracker;
}

}  // namespace korva::agent_identity
