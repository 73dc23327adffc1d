// What the two example modules share: the module id and the host callback,
// log lines through the host ("[<module id>] ..."), answers to commands, and
// a worker thread of the module's own.
//
// A module must not block the host's thread that delivers to it, and a
// synchronous command sent from that thread could never be answered: the
// examples send theirs from the worker.
#pragma once

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "korva/sdk/IKoModule.h"
#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/IKoPayload.h"
#include "korva/sdk/KoObjectPtr.h"

namespace korva::example {

class ExampleModule : public IKoModule {
 public:
  // Keeps the id and the callback and hands the parsed policy to Configure.
  int32_t Init(const char* module_id, const char* policy, IKoModuleCallback* callback) override;
  void OnPolicy(IKoPayload* payload) override;
  int32_t Unload() override;

 protected:
  ~ExampleModule() = default;

  // The module's own settings from its policy object.
  virtual void Configure(const Json::Value& policy) = 0;

  // Writes "[<module id>] <text>" into the host's log at info level.
  void Log(const std::string& text) const;
  // Answers `request` from `source` as modules do: an event of the
  // request's name and uuid with `data` and error code 0, sent to `source`.
  void Answer(const char* source, IKoPayload* request, const std::string& data) const;
  // Sends the command `name` with `data` and waits up to `timeout_ms` for
  // its answer; null, with `result` set, when none came. Not on the host's
  // thread.
  KoObjectPtr<IKoPayload> SendSync(const std::string& name, const std::string& data,
                                   int32_t timeout_ms, int32_t* result) const;

  // Starts the worker; with a `tick`, it runs it every `period`.
  bool StartWorker(std::chrono::milliseconds period, std::function<void()> tick);
  // Queues `job` for the worker.
  void RunOnWorker(std::function<void()> job);
  // Ends the worker after the job it runs; queued jobs are dropped.
  void StopWorker();

  const std::string& id() const { return id_; }

  static std::string DataOf(IKoPayload* payload);

 private:
  void WorkerLoop();

  std::string id_;
  IKoModuleCallback* callback_ = nullptr;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::chrono::milliseconds period_{0};
  std::function<void()> tick_;
  std::thread worker_;
};

}  // namespace korva::example
