// The example module of the master: it answers every command routed to it
// (EXAMPLE_CMD_PING with "pong to <ping>"), logs the processes that connect
// and leave, and greets the process named by `greet_process` (policy) when
// it connects: EXAMPLE_CMD_HELLO, a synchronous command that the master
// routes to that process's module.
#pragma once

#include <cstdint>
#include <string>

#include "ExampleModule.h"

namespace korva::example {

class ExampleResponder : public ExampleModule {
 public:
  void Start() override;
  void Stop() override;
  int32_t OnCommand(const char* source, IKoPayload* payload) override;
  void OnEvent(const char* target, IKoPayload* payload) override;

 protected:
  ~ExampleResponder() = default;
  void Configure(const Json::Value& policy) override;

 private:
  // On the worker.
  void Greet(const std::string& process);

  std::string greet_process_;
  int32_t timeout_ms_ = 5000;
};

}  // namespace korva::example
