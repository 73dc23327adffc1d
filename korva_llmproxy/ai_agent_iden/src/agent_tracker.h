// The table of running AI-agent processes. Each new process the driver
// reports is either the start of an agent (the process classifier names
// its agent type and the identity classifier knows an identity for it),
// part of an agent already tracked (a descendant of its root), or neither;
// the answer is the record the driver keeps for it. Ends reported by the
// driver and, every interval, processes that no longer run leave the
// table; after every change the active agents are announced.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "models.h"

namespace korva::ai_agent_iden::agent_tracker {

// Names the agent type of a process by its executable (the full path the
// driver reported, else the file name) and command line.
class ProcessClassifier {
 public:
  virtual ~ProcessClassifier() = default;
  virtual std::optional<std::string> agent_type(const std::string& executable,
                                                const std::string& command_line) = 0;
};

struct ProcessStart {
  std::string file_name;
  std::string image_name;
  std::string command_line;
  uint64_t process_id = 0;
  uint64_t parent_process_id = 0;
};

struct ProcessDecision {
  uint64_t tag_length = 0;  // 0 or 6
  uint32_t flags = 0;
  std::array<uint8_t, 6> tag{};
  // For a process named like an agent that the refusal callback turned
  // down: the agent type and the reason.
  std::optional<std::string> refused_type;
  std::string refusal;
};

struct Callbacks {
  std::function<IdentityKind(const std::string& agent_type)> identity;
  std::function<void(const std::string& agent_type)> active_agent;
  std::function<std::optional<IdentityRecord>(const std::string& agent_type)> record_lookup;
  std::function<std::optional<uint16_t>(const std::string& agent_type)> type_id_lookup;
  // Why a process the classifier names may not start an agent (its
  // account, its files); none when it may. Unset: every process may.
  std::function<std::optional<std::string>(const ProcessStart& process)> refusal;
};

class AgentTracker : public std::enable_shared_from_this<AgentTracker> {
 public:
  explicit AgentTracker(std::unique_ptr<ProcessClassifier> classifier);
  // Stops the housekeeping thread; on that thread itself, lets it end alone.
  ~AgentTracker();
  AgentTracker(const AgentTracker&) = delete;
  AgentTracker& operator=(const AgentTracker&) = delete;

  // Before the tracker is shared.
  void set_callbacks(Callbacks callbacks);
  void set_inject_enabled(bool enabled);

  // Starts the housekeeping thread (one at most) on a tracker held by a
  // shared_ptr; it prunes every `interval` while the tracker lives.
  void start(std::chrono::milliseconds interval);
  void stop();

  ProcessDecision on_process_created(const ProcessStart& process);
  void on_process_terminated(uint64_t process_id);
  void prune();
  std::optional<std::string> agent_for_root_pid(uint64_t process_id) const;

  // A tracked process that still runs and the record the driver keeps for
  // it: the root's decision, and for the processes below it the record the
  // driver derives at their fork. What a restarted driver is sent again.
  struct MarkedProcess {
    uint64_t process_id;
    uint64_t parent_process_id;
    ProcessDecision decision;
  };
  // The tracked agents' processes with their running descendants (found in
  // /proc: the driver never asks about a root's children).
  std::vector<MarkedProcess> marked_processes();

 private:
  struct TrackedProcess {
    uint64_t process_id;
    uint64_t parent_process_id;
    bool root;
  };
  struct AgentEntry {
    std::string agent_type;
    uint64_t root_process_id;
    std::map<uint64_t, TrackedProcess> processes;
    ProcessDecision decision;  // the root's
  };
  // What the housekeeping thread shares with the tracker.
  struct Housekeeping {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
  };

  void refresh();
  // The first entry that holds `process_id`; end() when none. Agent-table
  // lock held.
  std::map<uint64_t, AgentEntry>::iterator entry_holding(uint64_t process_id);
  // Removes `process_id` and every process descending from it.
  static void remove_with_descendants(AgentEntry* entry, uint64_t process_id);

  const std::unique_ptr<ProcessClassifier> classifier_;
  Callbacks callbacks_;
  bool inject_enabled_ = false;

  std::mutex agents_mutex_;
  std::map<uint64_t, AgentEntry> agents_;
  mutable std::mutex roots_mutex_;
  std::map<uint64_t, std::string> root_types_;

  std::mutex thread_mutex_;
  std::shared_ptr<Housekeeping> housekeeping_;
  std::thread thread_;
};

}  // namespace korva::ai_agent_iden::agent_tracker
