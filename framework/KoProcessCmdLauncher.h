// The process object of the role word "cmd": a one-shot client of the
// master that turns its command words into one framework command, sends it
// and ends when the answer comes back.
//
// The one command it knows is the word "ui" (words after it are ignored):
// FRAMEWORK_CMD_SHOW_UI from "<client id>." with the session user's name as
// its content, routed by the master's policy. The answer, an event of the
// same name for "<client id>.", ends the run whatever its error code (the
// master's "no route" answer, code 4, included), and so does
// KORVA_COMMAND_EXIT or a send that fails after its retries. Loads no
// modules; several launchers may run at once, each under its own client id.
//
//   auto launcher = std::make_shared<KoProcessCmdLauncher>(folder, words);
//   if (launcher->Init(policy)) launcher->Run();  // returns after Shutdown
//
// Always owned by a shared pointer: Init hands the IPC client a reference.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "file/EventHandle.h"
#include "framework/FrameworkPolicy.h"
#include "framework/IpcClientReceiver.h"
#include "framework/KorvaAddressIDParser.h"
#include "ipc/GrpcClientReceiver.h"
#include "ipc/IpcGrpcClient.h"
#include "korva/sdk/base/BlockingQueue.h"
#include "korva_ipc.pb.h"

namespace korva {

class KoProcessCmdLauncher : public GrpcClientReceiver,
                             public IpcClientReceiver,
                             public std::enable_shared_from_this<KoProcessCmdLauncher> {
 public:
  // Takes the session user's name and makes the client id.
  KoProcessCmdLauncher(std::string framework_path, std::vector<std::string> words);
  ~KoProcessCmdLauncher() = default;
  KoProcessCmdLauncher(const KoProcessCmdLauncher&) = delete;
  KoProcessCmdLauncher& operator=(const KoProcessCmdLauncher&) = delete;

  // "cmd_launcher_<user name>_<new UUID>", every "." of the user name made
  // "_": the process part of an address ends at the first full stop, so the
  // answer to "<client id>." must find no other in the id.
  static std::string MakeClientId(const std::string& user_name);

  // Makes the IPC client and the address parser; false only when one could
  // not be made or the launcher is not owned by a shared pointer.
  bool Init(const FrameworkPolicy& policy);
  // Sends the command and waits for Shutdown; returns at once, logged, when
  // the words make no command or there is no session user. True when the
  // master answered the command with success.
  bool Run();
  // Ends Run: every message from now on is dropped. Any thread.
  void Shutdown();
  // The command for the words; false when they make none (no words, or a
  // first word other than exactly "ui").
  bool BuildCmdMsg(KorvaIPCModule::IPCMsg& msg) const;

  void ReceiveIpcMsg(KorvaIPCModule::IPCMsg& msg) override;
  void OnGrpcMessage(std::shared_ptr<GrpcMsgInterface> msg) override;

  const std::string& client_id() const { return client_id_; }

 private:
  void WaitForShutdown();
  void WorkerThread();
  void ProcessJob(const KorvaIPCModule::IPCMsg& msg);
  void ProcessProcessMsg(const KorvaIPCModule::IPCMsg& msg);
  // What the person who ran the command reads when it was not done.
  void ExplainFailure() const;
  std::string IpcConfFolder() const;

  std::unique_ptr<IpcGrpcClient> client_;
  const std::string framework_path_;
  const std::string user_name_;
  const std::string client_id_;
  std::string conf_location_;
  // Used by the worker alone.
  std::unique_ptr<KorvaAddressIDParser> address_parser_;
  EventHandle shutdown_event_{/*auto_reset=*/true};
  std::atomic<bool> shutting_down_{false};
  // The answer's error code; kNoAnswer until one came.
  static constexpr int32_t kNoAnswer = -1;
  std::atomic<int32_t> answer_code_{kNoAnswer};
  std::atomic<bool> send_failed_{false};
  std::thread worker_;
  BlockingQueue<KorvaIPCModule::IPCMsg> queue_;
  const std::vector<std::string> words_;
};

}  // namespace korva
