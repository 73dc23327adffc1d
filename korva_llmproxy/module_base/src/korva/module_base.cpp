#include "korva/module_base.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "korva/module_job_handler.h"
#include "korva/module_object.h"
#include "korva/utf8.h"

namespace korva::module_base {
namespace {

struct ClassRegistration {
  const char* class_id;
  ModuleFactory factory;
};

// Written once, then only read.
std::atomic<const ClassRegistration*> g_registration{nullptr};

}  // namespace

void register_class(const char* class_id, ModuleFactory factory) {
  static const ClassRegistration registration{class_id, factory};
  const ClassRegistration* expected = nullptr;
  g_registration.compare_exchange_strong(expected, &registration);
}

IKoModule* create_module_object(const char* class_id) {
  if (class_id == nullptr) return nullptr;
  const size_t length = std::strlen(class_id);
  if (!is_valid_utf8({class_id, length})) return nullptr;
  const ClassRegistration* registration = g_registration.load();
  if (registration == nullptr || std::strcmp(class_id, registration->class_id) != 0) {
    return nullptr;
  }
  return new ModuleObject(registration->factory());
}

std::string read_host_string(const char* text) {
  std::string owned = text != nullptr ? text : "";
  return is_valid_utf8(owned) ? owned : std::string();
}

HostPayload read_payload(IKoPayload& payload) {
  const char* id = payload.GetMsgId();
  std::string name = id != nullptr ? id : "";
  if (!is_valid_utf8(name)) name = "<encoding error>";
  return {std::move(name), payload_bytes(payload)};
}

std::string payload_bytes(IKoPayload& payload) {
  const char* data = payload.GetData();
  const uint32_t length = payload.GetDataLength();
  if (data == nullptr || length == 0) return {};
  return std::string(data, length);
}

void init_module_context(ModuleContext& context, IKoModuleCallback* host, std::string module_id,
                         std::string configuration, std::shared_ptr<KorvaModule> module) {
  auto callback = std::make_shared<ModuleCallback>(host, module_id);
  context.callback->replace(callback);
  context.module_id->set(std::move(module_id));
  context.configuration->set(std::move(configuration));
  JobQueue queue =
      JobQueue::start(std::make_shared<ModuleJobHandler>(std::move(module)), std::move(callback));
  std::lock_guard<std::mutex> lock(context.job_queue.mutex);
  context.job_queue.queue.reset();
  context.job_queue.queue.emplace(std::move(queue));
}

void post_log(const ModuleContext& context, const std::string& text, int32_t level) {
  context.callback->post_log(text, level);
}

void submit_job(ModuleContext& context, Job job) {
  std::lock_guard<std::mutex> lock(context.job_queue.mutex);
  if (context.job_queue.queue) context.job_queue.queue->submit(std::move(job));
}

void shutdown_job_queue(ModuleContext& context) {
  std::lock_guard<std::mutex> lock(context.job_queue.mutex);
  if (!context.job_queue.queue) return;
  JobQueue queue = std::move(*context.job_queue.queue);
  context.job_queue.queue.reset();
  std::move(queue).shutdown();
}

void run_command_job(KorvaModule& module, const std::string& source, const std::string& name,
                     std::string data, const std::shared_ptr<ModuleCallback>& callback) {
  ModuleContext context(std::make_shared<CallbackSlot>(callback));
  module.on_command(context, source, name, std::move(data));
}

void run_policy_job(KorvaModule& module, const std::string& name, std::string data,
                    const std::shared_ptr<ModuleCallback>& callback) {
  ModuleContext context(std::make_shared<CallbackSlot>(callback));
  module.on_policy(context, name, std::move(data));
}

void run_event_job(KorvaModule& module, const std::string& target, const std::string& name,
                   std::string data, const std::shared_ptr<ModuleCallback>& callback) {
  ModuleContext context(std::make_shared<CallbackSlot>(callback));
  module.on_event(context, target, name, std::move(data));
}

}  // namespace korva::module_base
