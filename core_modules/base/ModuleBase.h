// The base of every core module: turns the host's module interface into a
// single-threaded message loop.
//
// Policies, commands and events that the host delivers are queued and
// handled one at a time, in arrival order, on the module's own worker
// thread, by the hooks the derived module supplies. The answer a command
// handler returns goes back to the command's source as an event of the
// answer's name, carrying the request's uuid unless it has its own. The
// first module initialised in a library routes the library's whole log
// output to its host.
//
// Host calls: Init, Start, Stop, Unload one after the other on one thread;
// OnPolicy, OnCommand and OnEvent from the host's dispatching thread (they
// only queue). Stop must not be called from a hook. Hooks that run on the
// worker must not let an exception escape.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "korva/sdk/IKoModule.h"
#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/IKoPayload.h"
#include "korva/sdk/KoMsg.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"

namespace korva {

class ModuleBase : public IKoModule {
 public:
  // 1 when any argument is null (nothing stored, OnInit not called);
  // otherwise the result of OnInit.
  int32_t Init(const char* module_id, const char* policy, IKoModuleCallback* callback) override;
  // Starts the worker unless it runs; the worker calls OnRun first.
  void Start() override;
  // Ends the worker after the message in hand, then calls OnStop (also when
  // no worker ran). Queued messages are never handled.
  void Stop() override;
  int32_t Unload() override;
  void OnPolicy(IKoPayload* payload) override;
  // 1 for a null payload, else 0 (queued).
  int32_t OnCommand(const char* source, IKoPayload* payload) override;
  void OnEvent(const char* target, IKoPayload* payload) override;

  const std::string& module_id() const { return module_id_; }

  // For tests: the next Init routes the library's log output again.
  static void ResetLogForwardingForTesting();

 protected:
  ModuleBase() = default;
  // Releases every message still queued.
  ~ModuleBase();
  ModuleBase(const ModuleBase&) = delete;
  ModuleBase& operator=(const ModuleBase&) = delete;

  // On the thread that calls Init; 0 means success.
  virtual int32_t OnInit(const char* policy) = 0;
  // On the worker, before any message.
  virtual void OnRun() = 0;
  // On the thread that calls Stop, after the worker has ended.
  virtual void OnStop() = 0;
  virtual int32_t OnUnload() = 0;
  virtual int32_t HandlePolicy(KoObjectPtr<IKoPayload>& payload) = 0;
  // The answer to send to `source`, or empty for none.
  virtual KoObjectPtr<KoPayload> HandleCommand(const char* source,
                                               KoObjectPtr<IKoPayload>& request) = 0;
  virtual int32_t HandleEvent(const char* target, KoObjectPtr<IKoPayload>& payload) = 0;

  // The host's side; empty before Init.
  IKoModuleCallback* host() const { return host_.Get(); }
  // The payload's data bytes; empty for none.
  static std::string PayloadData(IKoPayload* payload) {
    if (payload->GetData() == nullptr) return "";
    return std::string(payload->GetData(), payload->GetDataLength());
  }

 private:
  void PushMsg(KoMsg msg);
  void WorkerThread();
  void ProcessMsg(KoMsg& msg);
  // Sets the stop flag and joins the worker when it runs.
  void EndWorker();

  std::string module_id_;
  KoObjectPtr<IKoModuleCallback> host_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<KoMsg> queue_;
  bool stop_ = false;
};

}  // namespace korva
