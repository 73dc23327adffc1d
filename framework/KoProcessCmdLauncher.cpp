#include "framework/ClientAdmission.h"
#include "framework/KoProcessCmdLauncher.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "file/FileUtils.h"
#include "framework/FrameworkMsgIds.h"
#include "ipc/UuidString.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "security/account/AccountUtils.h"

namespace korva {

namespace {

constexpr int32_t kRetryIntervalMs = 1000;
constexpr int32_t kRetryCount = 3;
constexpr int32_t kReconnectIntervalMs = 2000;
constexpr char kShowUiWord[] = "ui";
// The error codes of the answer that a person can act on.
constexpr int32_t kAnswerFailed = 1;
constexpr int32_t kAnswerNoRoute = 4;

}  // namespace

KoProcessCmdLauncher::KoProcessCmdLauncher(std::string framework_path,
                                           std::vector<std::string> words)
    : framework_path_(std::move(framework_path)),
      user_name_(AccountUtils::GetCurrentUserName()),
      client_id_(MakeClientId(user_name_)),
      words_(std::move(words)) {}

std::string KoProcessCmdLauncher::MakeClientId(const std::string& user_name) {
  std::string name = user_name;
  std::replace(name.begin(), name.end(), '.', '_');
  return ClientAdmission::kLauncherPrefix + name + "_" + GenerateUuidString();
}

std::string KoProcessCmdLauncher::IpcConfFolder() const {
  return FileUtils::JoinPath({framework_path_, conf_location_}, false, false);
}

bool KoProcessCmdLauncher::Init(const FrameworkPolicy& policy) {
  std::shared_ptr<KoProcessCmdLauncher> self = weak_from_this().lock();
  if (!self) {
    KLOG_ERROR("KoProcessCmdLauncher must be owned by a shared pointer");
    return false;
  }
  conf_location_ = policy.GetIpcInfo().conf_location;
  client_ = std::make_unique<IpcGrpcClient>(IpcConfFolder(), kRetryIntervalMs, kRetryCount,
                                            kReconnectIntervalMs);
  address_parser_ = std::make_unique<KorvaAddressIDParser>(client_id_);
  if (!client_ || !address_parser_) return false;
  client_->AddReceiver(self);
  return true;
}

bool KoProcessCmdLauncher::BuildCmdMsg(KorvaIPCModule::IPCMsg& msg) const {
  if (words_.empty() || words_[0] != kShowUiWord) return false;
  msg.Clear();
  msg.set_type(KorvaIPCModule::IPCMsg::COMMAND);
  msg.set_msg_id(kShowUiCommand);
  // The launcher process as a whole: the answer comes back to it.
  msg.set_source(client_id_ + ".");
  msg.add_content(user_name_);
  return true;
}

bool KoProcessCmdLauncher::Run() {
  KorvaIPCModule::IPCMsg command;
  if (!BuildCmdMsg(command)) {
    KLOG_ERROR("KoProcessCmdLauncher received unsupported cmd parameters");
    std::fprintf(stderr, "korva_framework cmd: unknown command; the one command is \"ui\"\n");
    return false;
  }
  if (user_name_.empty()) {
    KLOG_ERROR("KoProcessCmdLauncher found no session user");
    std::fprintf(stderr,
                 "korva_framework cmd ui: no session user: no active desktop session was found "
                 "and KORVA_SESSION_USER is not set\n");
    return false;
  }
  if (!worker_.joinable()) worker_ = std::thread(&KoProcessCmdLauncher::WorkerThread, this);
  client_->SetClientId(client_id_);
  const std::string folder = IpcConfFolder();
  // A failed first connection shows in the send, which retries.
  client_->Start({folder + FComponentPath, folder + SFactorPath, folder + TMaterialPath});
  ReceiveIpcMsg(command);

  WaitForShutdown();

  client_->Stop();
  if (worker_.joinable()) {
    queue_.Stop();
    worker_.join();
  }
  if (answer_code_ == 0) return true;
  ExplainFailure();
  return false;
}

void KoProcessCmdLauncher::ExplainFailure() const {
  const int32_t code = answer_code_;
  if (send_failed_ || code == kNoAnswer) {
    std::fprintf(stderr,
                 "korva_framework cmd ui: the command did not reach the master (is the service "
                 "running, and may this user read its IPC keys in %s?)\n",
                 IpcConfFolder().c_str());
  } else if (code == kAnswerFailed) {
    std::fprintf(stderr,
                 "korva_framework cmd ui: the master found no ui process of user %s (the ui "
                 "starts with that user's desktop session)\n",
                 user_name_.c_str());
  } else if (code == kAnswerNoRoute) {
    std::fprintf(stderr,
                 "korva_framework cmd ui: the master's policy routes %s to no module\n",
                 kShowUiCommand);
  } else {
    std::fprintf(stderr, "korva_framework cmd ui: the master answered with error code %d\n",
                 static_cast<int>(code));
  }
}

void KoProcessCmdLauncher::WaitForShutdown() {
  KLOG_INFO("Korva cmd launcher process waiting for shut down signal");
  shutdown_event_.Wait(EventHandle::kInfinite);
}

void KoProcessCmdLauncher::Shutdown() {
  KLOG_INFO("Korva cmd launcher process shutting down");
  shutting_down_ = true;
  shutdown_event_.Set();
}

void KoProcessCmdLauncher::ReceiveIpcMsg(KorvaIPCModule::IPCMsg& msg) {
  if (!shutting_down_) queue_.Push(msg);
}

void KoProcessCmdLauncher::OnGrpcMessage(std::shared_ptr<GrpcMsgInterface> msg) {
  if (!msg || msg->GetMsg() == nullptr) return;
  KorvaIPCModule::IPCMsg copy = *msg->GetMsg();
  ReceiveIpcMsg(copy);
}

void KoProcessCmdLauncher::WorkerThread() {
  for (;;) {
    const KorvaIPCModule::IPCMsg msg = queue_.Pop();
    if (shutting_down_) return;
    ProcessJob(msg);
  }
}

void KoProcessCmdLauncher::ProcessJob(const KorvaIPCModule::IPCMsg& msg) {
  KLOG_INFO("KoProcessCmdLauncher process msg(%s) source(%s) target(%s) type(%d)",
            msg.msg_id().c_str(), msg.source().c_str(), msg.target().c_str(),
            static_cast<int>(msg.type()));
  address_parser_->Parse(msg.target());
  if (!address_parser_->IsLocal()) {
    if (!client_->SendIpcMsg(msg, /*retry=*/true)) {
      KLOG_ERROR("KoProcessCmdLauncher Send ipc msg failed");
      send_failed_ = true;
      Shutdown();
    }
    return;
  }
  if (address_parser_->IsProcessOnly()) {
    ProcessProcessMsg(msg);
    return;
  }
  KLOG_ERROR("Unable to dispatch msg(%s)", msg.msg_id().c_str());
}

void KoProcessCmdLauncher::ProcessProcessMsg(const KorvaIPCModule::IPCMsg& msg) {
  if (msg.msg_id() == kShowUiCommand) answer_code_ = msg.error_code();
  if (msg.msg_id() == kExitCommand || msg.msg_id() == kShowUiCommand) Shutdown();
}

}  // namespace korva
