#include "agent_tracker.h"

#include <set>
#include <vector>

#include "platform/ProcessInformation.h"
#include "platform/ThreadName.h"
#include "vex_client/src/lib/nac_auth_flags.h"

namespace korva::ai_agent_iden::agent_tracker {
namespace {

constexpr uint32_t kRootFlags = 0x13;  // redirect, children redirect, children inherit
constexpr uint32_t kTagFlags = 0x0C;   // tag, children tag

}  // namespace

AgentTracker::AgentTracker(std::unique_ptr<ProcessClassifier> classifier)
    : classifier_(std::move(classifier)) {}

AgentTracker::~AgentTracker() { stop(); }

void AgentTracker::set_callbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

void AgentTracker::set_inject_enabled(bool enabled) { inject_enabled_ = enabled; }

void AgentTracker::start(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (thread_.joinable()) return;
  auto housekeeping = std::make_shared<Housekeeping>();
  housekeeping_ = housekeeping;
  thread_ = std::thread([housekeeping, tracker = weak_from_this(), interval] {
    SetCurrentThreadName("agent-tracker");
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(housekeeping->mutex);
        if (housekeeping->wake.wait_for(lock, interval, [&] { return housekeeping->stopping; })) {
          return;
        }
      }
      std::shared_ptr<AgentTracker> strong = tracker.lock();
      if (!strong) return;
      strong->prune();
      // Dropping the last reference here runs the destructor on this
      // thread, which then lets the thread end by itself.
    }
  });
}

void AgentTracker::stop() {
  std::thread thread;
  std::shared_ptr<Housekeeping> housekeeping;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    thread = std::move(thread_);
    housekeeping = std::move(housekeeping_);
  }
  if (housekeeping) {
    std::lock_guard<std::mutex> lock(housekeeping->mutex);
    housekeeping->stopping = true;
    housekeeping->wake.notify_all();
  }
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

std::map<uint64_t, AgentTracker::AgentEntry>::iterator AgentTracker::entry_holding(
    uint64_t process_id) {
  for (auto it = agents_.begin(); it != agents_.end(); ++it) {
    if (it->second.processes.count(process_id)) return it;
  }
  return agents_.end();
}

void AgentTracker::remove_with_descendants(AgentEntry* entry, uint64_t process_id) {
  // Parent ids may form a cycle once ids are reused: each id is visited once.
  std::set<uint64_t> visited;
  std::vector<uint64_t> pending = {process_id};
  while (!pending.empty()) {
    const uint64_t id = pending.back();
    pending.pop_back();
    if (!visited.insert(id).second) continue;
    for (const auto& [child, tracked] : entry->processes) {
      if (tracked.parent_process_id == id) pending.push_back(child);
    }
  }
  for (uint64_t id : visited) entry->processes.erase(id);
}

ProcessDecision AgentTracker::on_process_created(const ProcessStart& process) {
  ProcessDecision decision;
  if (process.process_id == 0) return decision;
  bool parent_tracked;
  {
    std::lock_guard<std::mutex> lock(agents_mutex_);
    parent_tracked = entry_holding(process.parent_process_id) != agents_.end();
  }
  std::string agent_type;
  IdentityKind identity;
  if (!parent_tracked) {
    std::optional<std::string> type = classifier_->agent_type(
        process.image_name.empty() ? process.file_name : process.image_name,
        process.command_line);
    if (!type) return decision;
    if (callbacks_.refusal) {
      if (std::optional<std::string> refusal = callbacks_.refusal(process)) {
        decision.refused_type = *type;
        decision.refusal = std::move(*refusal);
        return decision;
      }
    }
    agent_type = *type;
    if (callbacks_.identity) identity = callbacks_.identity(agent_type);
    if (identity.kind == IdentityKind::Kind::kNone) return decision;
  }

  {
    std::lock_guard<std::mutex> lock(agents_mutex_);
    if (parent_tracked) {
      auto entry = entry_holding(process.parent_process_id);
      if (process.parent_process_id != 0 && entry != agents_.end()) {
        entry->second.processes[process.process_id] = {process.process_id,
                                                       process.parent_process_id, false};
      }
    } else {
      AgentEntry entry{agent_type, process.process_id, {}, {}};
      entry.processes[process.process_id] = {process.process_id, process.parent_process_id, true};
      agents_[process.process_id] = std::move(entry);
    }
  }
  refresh();
  if (parent_tracked) return decision;

  decision.flags = kRootFlags;
  if (inject_enabled_ && vex_client::is_ether_tag()) {
    std::optional<uint16_t> type_id;
    if (identity.kind == IdentityKind::Kind::kUnverified) {
      type_id = identity.agent_type_id;
    } else if (callbacks_.type_id_lookup) {
      type_id = callbacks_.type_id_lookup(agent_type);
    }
    if (type_id) {
      decision.flags |= kTagFlags;
      decision.tag = {0x82, 0x44, 0x00, 0x02, static_cast<uint8_t>(*type_id >> 8),
                      static_cast<uint8_t>(*type_id & 0xFF)};
      decision.tag_length = 6;
    }
  }
  {
    std::lock_guard<std::mutex> lock(agents_mutex_);
    auto entry = agents_.find(process.process_id);
    if (entry != agents_.end()) entry->second.decision = decision;
  }
  return decision;
}

std::vector<AgentTracker::MarkedProcess> AgentTracker::marked_processes() {
  std::map<uint64_t, uint64_t> parents;  // every running process's parent
  if (std::optional<std::vector<uint32_t>> ids = ProcessInformation::AllIds()) {
    for (uint32_t id : *ids) {
      std::unique_ptr<ProcessInformation> info = ProcessInformation::Open(id);
      if (!info) continue;
      if (auto stat = info->ReadStat()) parents[id] = stat->parent;
    }
  }
  std::vector<MarkedProcess> marked;
  std::lock_guard<std::mutex> lock(agents_mutex_);
  for (const auto& [root, entry] : agents_) {
    if (!parents.count(root)) continue;
    // Children inherit the root's marks at their fork: the same record.
    std::set<uint64_t> seen;
    std::vector<uint64_t> pending = {root};
    while (!pending.empty()) {
      const uint64_t id = pending.back();
      pending.pop_back();
      if (!seen.insert(id).second) continue;
      marked.push_back({id, parents[id], entry.decision});
      for (const auto& [child, parent] : parents) {
        if (parent == id && child != id) pending.push_back(child);
      }
    }
  }
  return marked;
}

void AgentTracker::on_process_terminated(uint64_t process_id) {
  {
    std::lock_guard<std::mutex> lock(agents_mutex_);
    if (entry_holding(process_id) == agents_.end()) return;
    for (auto it = agents_.begin(); it != agents_.end();) {
      AgentEntry& entry = it->second;
      if (!entry.processes.count(process_id)) {
        ++it;
        continue;
      }
      const bool was_root = entry.root_process_id == process_id;
      remove_with_descendants(&entry, process_id);
      if (entry.processes.empty()) {
        it = agents_.erase(it);
        continue;
      }
      if (was_root) {
        auto next = entry.processes.begin();
        for (auto p = entry.processes.begin(); p != entry.processes.end(); ++p) {
          if (p->second.root) {
            next = p;
            break;
          }
        }
        entry.root_process_id = next->first;
      }
      ++it;
    }
  }
  refresh();
}

void AgentTracker::prune() {
  bool removed = false;
  {
    std::lock_guard<std::mutex> lock(agents_mutex_);
    const std::optional<std::vector<uint32_t>> ids = ProcessInformation::AllIds();
    if (!ids || ids->empty()) return;
    const std::set<uint64_t> running(ids->begin(), ids->end());
    for (auto it = agents_.begin(); it != agents_.end();) {
      AgentEntry& entry = it->second;
      std::vector<uint64_t> dead;
      for (const auto& [id, tracked] : entry.processes) {
        if (!running.count(id)) dead.push_back(id);
      }
      for (uint64_t id : dead) {
        if (entry.processes.count(id)) remove_with_descendants(&entry, id);
      }
      removed = removed || !dead.empty();
      it = entry.processes.empty() ? agents_.erase(it) : std::next(it);
    }
  }
  if (removed) refresh();
}

void AgentTracker::refresh() {
  std::vector<std::pair<uint64_t, std::string>> active;
  {
    std::lock_guard<std::mutex> lock(agents_mutex_);
    for (const auto& [root, entry] : agents_) active.emplace_back(entry.root_process_id, entry.agent_type);
  }
  {
    std::lock_guard<std::mutex> lock(roots_mutex_);
    for (const auto& [root, type] : active) root_types_[root] = type;
  }
  if (!callbacks_.active_agent) return;
  for (const auto& pair : active) callbacks_.active_agent(pair.second);
}

std::optional<std::string> AgentTracker::agent_for_root_pid(uint64_t process_id) const {
  std::lock_guard<std::mutex> lock(roots_mutex_);
  const auto found = root_types_.find(process_id);
  if (found == root_types_.end()) return std::nullopt;
  return found->second;
}

}  // namespace korva::ai_agent_iden::agent_tracker
