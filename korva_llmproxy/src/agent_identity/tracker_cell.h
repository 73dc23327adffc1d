// The process-wide agent tracker that connection lookups ask which agent a
// process belongs to. The first tracker offered stays for the life of the
// process; later offers are dropped.
#pragma once

#include <memory>

#include "ai_agent_iden/src/agent_tracker.h"

namespace korva::agent_identity {

using ai_agent_iden::agent_tracker::AgentTracker;

// True when `tracker` filled the cell.
bool offer_tracker(std::shared_ptr<AgentTracker> tracker);
// Null while no tracker was offered.
std::shared_ptr<AgentTracker> current_tracker();

}  // namespace korva::agent_identity
