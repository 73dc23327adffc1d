#include "korva/module_object.h"

#include <string>
#include <utility>

#include "korva/module_base.h"

namespace korva {

ModuleObject::ModuleObject(std::shared_ptr<KorvaModule> module) : module_(std::move(module)) {}

void ModuleObject::Release() noexcept {
  if (!ref_count_.release()) return;
  write_release_line();
  delete this;
}

int32_t ModuleObject::Init(const char* module_id, const char* policy,
                           IKoModuleCallback* callback) noexcept {
  std::string id = module_base::read_host_string(module_id);
  std::string configuration = module_base::read_host_string(policy);
  module_base::init_module_context(context_, callback, id, configuration, module_);
  module_->init(context_, id, configuration);
  module_base::post_log(context_, "[Init] moduleID:" + id, 1);
  return 0;
}

void ModuleObject::Start() noexcept { module_->start(context_); }

void ModuleObject::Stop() noexcept {
  module_->stop(context_);
  module_base::shutdown_job_queue(context_);
}

int32_t ModuleObject::Unload() noexcept { return module_->unload(); }

void ModuleObject::OnPolicy(IKoPayload* payload) noexcept {
  if (payload == nullptr) return;
  module_base::HostPayload read = module_base::read_payload(*payload);
  module_base::submit_job(context_, PolicyJob{std::move(read.name), std::move(read.data)});
}

int32_t ModuleObject::OnCommand(const char* source, IKoPayload* payload) noexcept {
  if (payload == nullptr) return kInvalidArgument;
  module_base::HostPayload read = module_base::read_payload(*payload);
  module_base::submit_job(context_, CommandJob{module_base::read_host_string(source),
                                               std::move(read.name), std::move(read.data)});
  return 0;
}

void ModuleObject::OnEvent(const char* target, IKoPayload* payload) noexcept {
  if (payload == nullptr) return;
  module_base::HostPayload read = module_base::read_payload(*payload);
  module_base::submit_job(context_, EventJob{module_base::read_host_string(target),
                                             std::move(read.name), std::move(read.data)});
}

}  // namespace korva
