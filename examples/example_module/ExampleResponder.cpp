#include "ExampleResponder.h"

#include <chrono>

#include "ExampleMessages.h"

namespace korva::example {

void ExampleResponder::Configure(const Json::Value& policy) {
  greet_process_ = policy.get("greet_process", "").asString();
  timeout_ms_ = policy.get("timeout_ms", 5000).asInt();
}

void ExampleResponder::Start() {
  Log("started");
  StartWorker(std::chrono::milliseconds(0), nullptr);
}

void ExampleResponder::Stop() {
  StopWorker();
  Log("stopped");
}

int32_t ExampleResponder::OnCommand(const char* source, IKoPayload* payload) {
  const std::string name = payload->GetMsgId();
  const std::string data = DataOf(payload);
  Log(name + " from " + source + ": " + data);
  Answer(source, payload, name == kPingCommand ? "pong to " + data : "answered by " + id());
  return 0;
}

void ExampleResponder::OnEvent(const char* /*target*/, IKoPayload* payload) {
  const std::string name = payload->GetMsgId();
  const std::string process = DataOf(payload);
  if (name == kProcessConnectedEvent) {
    Log("process " + process + " connected");
    if (process == greet_process_) RunOnWorker([this, process] { Greet(process); });
  } else if (name == kProcessDisconnectedEvent) {
    Log("process " + process + " disconnected");
  } else {
    Log("event " + name + ": " + process);
  }
}

void ExampleResponder::Greet(const std::string& process) {
  int32_t result = -1;
  KoObjectPtr<IKoPayload> answer = SendSync(kHelloCommand, "hello from " + id(), timeout_ms_,
                                            &result);
  if (answer && result == 0) {
    Log(std::string(kHelloCommand) + " answered by " + process + ": " + DataOf(answer.Get()));
  } else {
    Log(std::string(kHelloCommand) + " to " + process + " not answered (result " +
        std::to_string(result) + ")");
  }
}

}  // namespace korva::example
