// The shared slot through which the module and its services reach the
// host. Services keep a shared reference to the slot, never to the wrapper
// in it, so every post goes through whichever wrapper the slot holds then
// (the placeholder before Init, the real one after).
//
// The slot's lock is held for the whole host call of a post or a log line,
// so they reach the host in the order they were made. A synchronous command
// holds it only to take the wrapper: several may wait at once, and posts and
// log lines do not wait behind them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "korva/module_callback.h"

namespace korva {

class CallbackSlot {
 public:
  CallbackSlot() : callback_(std::make_shared<ModuleCallback>()) {}
  explicit CallbackSlot(std::shared_ptr<ModuleCallback> callback)
      : callback_(std::move(callback)) {}
  CallbackSlot(const CallbackSlot&) = delete;
  CallbackSlot& operator=(const CallbackSlot&) = delete;

  void replace(std::shared_ptr<ModuleCallback> callback);
  std::shared_ptr<ModuleCallback> get() const;

  void post_command(std::string_view name, std::string_view data) const;
  IKoPayload* post_sync_command(std::string_view name, std::string_view data, int32_t* result,
                                int32_t timeout_ms) const;
  void post_log(const std::string& text, int32_t level) const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<ModuleCallback> callback_;
};

}  // namespace korva
