// The example module of the slave process: every `interval_ms` (policy,
// default 3000) it sends EXAMPLE_CMD_PING as a synchronous command, which
// the master routes to the responder, and logs the answer; it answers the
// responder's EXAMPLE_CMD_HELLO.
#pragma once

#include <cstdint>

#include "ExampleModule.h"

namespace korva::example {

class ExamplePinger : public ExampleModule {
 public:
  void Start() override;
  void Stop() override;
  int32_t OnCommand(const char* source, IKoPayload* payload) override;
  void OnEvent(const char* target, IKoPayload* payload) override;

 protected:
  ~ExamplePinger() = default;
  void Configure(const Json::Value& policy) override;

 private:
  // On the worker.
  void Ping();

  int64_t interval_ms_ = 3000;
  int32_t timeout_ms_ = 5000;
  int64_t sent_ = 0;
};

}  // namespace korva::example
