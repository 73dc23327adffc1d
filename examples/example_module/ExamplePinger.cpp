#include "ExamplePinger.h"

#include <chrono>
#include <string>

#include "ExampleMessages.h"

namespace korva::example {

void ExamplePinger::Configure(const Json::Value& policy) {
  interval_ms_ = policy.get("interval_ms", 3000).asInt64();
  timeout_ms_ = policy.get("timeout_ms", 5000).asInt();
  if (interval_ms_ <= 0) interval_ms_ = 3000;
}

void ExamplePinger::Start() {
  Log("started: pinging every " + std::to_string(interval_ms_) + " ms");
  StartWorker(std::chrono::milliseconds(interval_ms_), [this] { Ping(); });
}

void ExamplePinger::Stop() {
  StopWorker();
  Log("stopped after " + std::to_string(sent_) + " pings");
}

void ExamplePinger::Ping() {
  const std::string data = "ping #" + std::to_string(++sent_);
  Log(std::string("sending ") + kPingCommand + ": " + data);
  int32_t result = -1;
  KoObjectPtr<IKoPayload> answer = SendSync(kPingCommand, data, timeout_ms_, &result);
  if (answer && result == 0) {
    Log(std::string(kPingCommand) + " answered: " + DataOf(answer.Get()));
  } else {
    Log(std::string(kPingCommand) + " not answered (result " + std::to_string(result) + ")");
  }
}

int32_t ExamplePinger::OnCommand(const char* source, IKoPayload* payload) {
  const std::string name = payload->GetMsgId();
  Log(name + " from " + source + ": " + DataOf(payload));
  Answer(source, payload, name == kHelloCommand ? "hello back from " + id() : "");
  return 0;
}

void ExamplePinger::OnEvent(const char* /*target*/, IKoPayload* payload) {
  Log(std::string("event ") + payload->GetMsgId() + ": " + DataOf(payload));
}

}  // namespace korva::example
