// The generic half of a module library: the class registry behind
// GetClassObject, the reading of host strings and payloads, the module
// context's set-up and job queue, and the runs of the three job kinds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "korva/job.h"
#include "korva/korva_module.h"
#include "korva/module_callback.h"
#include "korva/module_context.h"
#include "korva/sdk/IKoModule.h"
#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/IKoPayload.h"

namespace korva::module_base {

using ModuleFactory = std::shared_ptr<KorvaModule> (*)();

// Registers the library's one class: `class_id` must outlive the process.
// Only the first registration counts.
void register_class(const char* class_id, ModuleFactory factory);

// A new module object around a new module for `class_id`, with count 0;
// null for a null or non-UTF-8 id, before any registration, or for any id
// other than the registered one (compared byte for byte).
IKoModule* create_module_object(const char* class_id);

// A NUL-terminated host text as an owned UTF-8 text; empty when it is not
// valid UTF-8.
std::string read_host_string(const char* text);

struct HostPayload {
  std::string name;
  std::string data;
};
// The name ("<encoding error>" when it is not valid UTF-8) and a copy of
// the data of a host payload; a null data pointer gives empty data.
HostPayload read_payload(IKoPayload& payload);
std::string payload_bytes(IKoPayload& payload);

// Fills `context` for Init: the real wrapper in the callback slot, id and
// policy text, and a running job queue whose jobs go to `module`.
void init_module_context(ModuleContext& context, IKoModuleCallback* host, std::string module_id,
                         std::string configuration, std::shared_ptr<KorvaModule> module);
// One line into the host's log through the context's callback slot.
void post_log(const ModuleContext& context, const std::string& text, int32_t level);
// Queues `job`, or drops it silently while the context has no queue.
void submit_job(ModuleContext& context, Job job);
// Takes the queue out of the context and waits until it has run what is
// queued.
void shutdown_job_queue(ModuleContext& context);

// Run one job on `module` in a job context around the worker's `callback`.
void run_command_job(KorvaModule& module, const std::string& source, const std::string& name,
                     std::string data, const std::shared_ptr<ModuleCallback>& callback);
void run_policy_job(KorvaModule& module, const std::string& name, std::string data,
                    const std::shared_ptr<ModuleCallback>& callback);
void run_event_job(KorvaModule& module, const std::string& target, const std::string& name,
                   std::string data, const std::shared_ptr<ModuleCallback>& callback);

}  // namespace korva::module_base
