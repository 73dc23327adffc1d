#include "korva/callback_slot.h"

#include <utility>

namespace korva {

void CallbackSlot::replace(std::shared_ptr<ModuleCallback> callback) {
  std::unique_lock lock(mutex_);
  callback_ = std::move(callback);
}

std::shared_ptr<ModuleCallback> CallbackSlot::get() const {
  std::shared_lock lock(mutex_);
  return callback_;
}

void CallbackSlot::post_command(std::string_view name, std::string_view data) const {
  std::shared_lock lock(mutex_);
  callback_->post_command(name, data);
}

IKoPayload* CallbackSlot::post_sync_command(std::string_view name, std::string_view data,
                                            int32_t* result, int32_t timeout_ms) const {
  return get()->post_sync_command(name, data, result, timeout_ms);
}

void CallbackSlot::post_log(const std::string& text, int32_t level) const {
  std::shared_lock lock(mutex_);
  callback_->post_log(text, level);
}

}  // namespace korva
