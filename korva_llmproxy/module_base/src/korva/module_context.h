// What the module object keeps for its module: the id and the policy text
// of Init, the host callback slot and the job queue. The module's services
// keep shared references to the slots (never to what a slot holds), so
// they see what Init puts there.
//
// Jobs get a context of their own: empty id and policy, a slot holding the
// worker's wrapper, and no job queue, so a job can post and log but cannot
// reach the queue that runs it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "korva/callback_slot.h"
#include "korva/job_queue.h"
#include "korva/locked_value.h"

namespace korva {

struct JobQueueSlot {
  std::mutex mutex;
  std::optional<JobQueue> queue;
};

struct ModuleContext {
  ModuleContext() = default;
  explicit ModuleContext(std::shared_ptr<CallbackSlot> slot) : callback(std::move(slot)) {}

  std::shared_ptr<LockedValue<std::string>> module_id =
      std::make_shared<LockedValue<std::string>>();
  std::shared_ptr<LockedValue<std::string>> configuration =
      std::make_shared<LockedValue<std::string>>();
  // Holds the placeholder wrapper until Init.
  std::shared_ptr<CallbackSlot> callback = std::make_shared<CallbackSlot>();
  // Empty before Init and after Stop.
  JobQueueSlot job_queue;
};

}  // namespace korva
