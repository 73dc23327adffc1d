// The shared slot through which the module and its services reach the
// host. Services keep a shared reference to the slot, never to the wrapper
// in it, so every post goes through whichever wrapper the slot holds then
// (the placeholder before Init, the real one after).
//
// A post or a log line holds the slot's lock shared for its whole host
// call, so a replaced wrapper's host is never called once replace returns;
// posts and log lines of several threads reach the host side by side, each
// thread's in the order it made them. A synchronous command holds the lock
// only to take the wrapper: several may wait at once, and posts and log
// lines do not wait behind them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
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
  mutable std::shared_mutex mutex_;
  std::shared_ptr<ModuleCallback> callback_;
};

}  // namespace korva
