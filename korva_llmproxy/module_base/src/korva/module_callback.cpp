#include "korva/module_callback.h"

#include <utility>

#include "korva/payload.h"

namespace korva {

ModuleCallback::ModuleCallback(IKoModuleCallback* host, std::string module_id)
    : host_(host), module_id_(std::move(module_id)) {}

void ModuleCallback::post_command(std::string_view name, std::string_view data) const {
  if (host_ == nullptr) return;
  Payload* payload = Payload::create(name, data);
  host_->PostCommand(module_id_.c_str(), payload);
  payload->Release();
}

IKoPayload* ModuleCallback::post_sync_command(std::string_view name, std::string_view data,
                                              int32_t* result, int32_t timeout_ms) const {
  if (host_ == nullptr) return nullptr;
  Payload* payload = Payload::create_request(name, data);
  IKoPayload* answer = host_->PostSyncCommand(module_id_.c_str(), payload, result, timeout_ms);
  payload->Release();
  return answer;
}

void ModuleCallback::post_log(const std::string& text, int32_t level) const {
  if (host_ == nullptr) return;
  host_->PostLog(text.c_str(), level);
}

}  // namespace korva
