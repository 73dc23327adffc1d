// The module manager as its modules' host callback: synchronous commands
// answered by recorder modules, and log lines.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/KoModuleLoader.h"
#include "framework/KoModuleManager.h"
#include "framework/PolicyParser.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "support/LogCapture.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using korva::IKoPayload;
using korva::KoModuleManager;
using korva::KoObjectPtr;
using korva::KoPayload;

// Keeps what the manager sends to other processes.
struct Owner : korva::IpcClientReceiver {
  void ReceiveIpcMsg(KorvaIPCModule::IPCMsg& msg) override {
    std::lock_guard<std::mutex> lock(mutex);
    sent.push_back(msg);
  }
  std::vector<KorvaIPCModule::IPCMsg> Sent() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
  }
  std::mutex mutex;
  std::vector<KorvaIPCModule::IPCMsg> sent;
};

KoObjectPtr<KoPayload> Payload(const char* name, const char* data = nullptr,
                               const char* uuid = nullptr) {
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  payload->SetText(name, data, uuid);
  return payload;
}

std::string Text(IKoPayload& payload) {
  return payload.GetData() == nullptr ? "" : std::string(payload.GetData(),
                                                         payload.GetDataLength());
}

// A master whose commands go to recorders: "pong" answers with code 0,
// "seven" with code 7, "silent" never answers, "asker" sends what its
// commands tell it to.
class KoModuleManagerCallbackTest : public testing::Test {
 protected:
  KoModuleManagerCallbackTest() {
    folder_.WritePolicy(
        "{\"modules\": [" + folder_.Module("pong", "recorder", R"(, "answer": {"data": "pong"})") +
        ", " +
        folder_.Module("seven", "recorder", R"(, "answer": {"error": 7, "data": "seven"})") +
        ", " + folder_.Module("silent") + ", " + folder_.Module("asker") + R"(],
        "routing": {"commands": [{"command": "PING", "destination": "pong"},
                                 {"command": "SEVEN", "destination": "seven"},
                                 {"command": "HUSH", "destination": "silent"},
                                 {"command": "ASK", "destination": "asker"},
                                 {"command": "REMOTE", "destination": "9.z"}]}})");
    manager_ = std::make_unique<KoModuleManager>(dir_.path(), "", "", false);
    EXPECT_TRUE(manager_->Init(
        owner_, std::make_unique<korva::PolicyManager>(std::make_unique<korva::PolicyParser>()),
        std::make_unique<korva::KoModuleLoader>()));
    EXPECT_TRUE(manager_->Start());
  }
  ~KoModuleManagerCallbackTest() override { manager_->Shutdown(); }

  // PostSyncCommand from module "m" on this thread; `result` receives the
  // outcome.
  KoObjectPtr<IKoPayload> Send(IKoPayload* request, int32_t* result, int32_t timeout_ms) {
    return KoObjectPtr<IKoPayload>(manager_->PostSyncCommand("m", request, result, timeout_ms));
  }

  TempDir dir_;
  RecorderFolder folder_{dir_};
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  std::unique_ptr<KoModuleManager> manager_;
};

TEST_F(KoModuleManagerCallbackTest, ASynchronousCommandGetsTheAnswerWithItsCode) {
  // A request without uuid travels as a copy with a fresh one; the request
  // stays as it was and the answer comes back without uuid.
  KoObjectPtr<KoPayload> request = Payload("PING", "ask");
  int32_t result = -1;
  KoObjectPtr<IKoPayload> answer = Send(request.Get(), &result, 60000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(answer->GetMsgId(), "PING");
  EXPECT_EQ(Text(*answer), "pong");
  EXPECT_EQ(answer->GetUuid(), nullptr);
  EXPECT_EQ(request->GetUuid(), nullptr);
  EXPECT_EQ(Text(*request), "ask");
  const std::vector<std::string> commands = folder_.Calls("OnCommand");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].rfind("pong m PING ", 0), 0u);
  EXPECT_NE(commands[0], "pong m PING - ask");

  // A request with its own uuid gets the answer's, and the code passes
  // through.
  answer = Send(Payload("SEVEN", nullptr, "mine").Get(), &result, -1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(answer->GetErrorCode(), 7);
  EXPECT_EQ(Text(*answer), "seven");
  EXPECT_STREQ(answer->GetUuid(), "mine");
  EXPECT_EQ(folder_.Calls("OnCommand").back(), "seven m SEVEN mine -");

  // The host answers a command nobody serves: code 4, no data.
  answer = Send(Payload("NOBODY").Get(), &result, 60000);
  ASSERT_TRUE(answer);
  EXPECT_EQ(result, 4);
  EXPECT_EQ(answer->GetData(), nullptr);
  // The answers reached no module.
  EXPECT_TRUE(folder_.Calls("OnEvent").empty());
}

TEST_F(KoModuleManagerCallbackTest, NoRequestNoAnswerAndTimeOuts) {
  int32_t result = -1;
  EXPECT_FALSE(Send(nullptr, &result, 60000));
  EXPECT_EQ(result, 1);

  LogCapture log;
  EXPECT_FALSE(Send(Payload("HUSH", "1").Get(), &result, 20));
  EXPECT_EQ(result, 2);
  EXPECT_FALSE(Send(Payload("HUSH", "2").Get(), &result, 0));
  EXPECT_EQ(result, 2);
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "SyncHepler send failed,wait timeout id:HUSH"));
}

TEST_F(KoModuleManagerCallbackTest, ShutdownReleasesAWaitingRequest) {
  std::promise<std::string> done;
  std::thread waiter([&] {
    int32_t result = -1;
    KoObjectPtr<IKoPayload> answer = Send(Payload("HUSH", "wait").Get(), &result, -1);
    done.set_value(std::to_string(result) + (answer ? " answer" : " none"));
  });
  // The command reached the module: the request is registered and waits.
  ASSERT_TRUE(folder_.WaitForPrefix("OnCommand silent m HUSH ")) << folder_.Dump();
  manager_->Shutdown();
  EXPECT_EQ(done.get_future().get(), "3 none");
  waiter.join();
}

TEST_F(KoModuleManagerCallbackTest, ARequestAfterShutdownFailsAtOnce) {
  manager_->Shutdown();
  LogCapture log;
  int32_t result = -1;
  // Without limit: a request that waited would never end.
  EXPECT_FALSE(Send(Payload("PING").Get(), &result, -1));
  EXPECT_EQ(result, 3);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "PostSyncCommand(PING) after the framework has shut down"))
      << log.Dump();
}

TEST_F(KoModuleManagerCallbackTest, ARequestFromTheWorkerThreadEndsAtOnce) {
  LogCapture log;
  // The module sends from inside OnCommand, on the worker: waiting without
  // limit there would stall the process for ever.
  manager_->PostCommand("m", Payload("ASK", "sync PING -1").Get());
  ASSERT_TRUE(folder_.WaitForLine("SyncResult asker 2 - - -")) << folder_.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "PostSyncCommand(PING) from the framework worker thread cannot be answered"))
      << log.Dump();
  // Nothing was sent.
  int32_t result = -1;
  EXPECT_TRUE(Send(Payload("PING").Get(), &result, 60000));
  EXPECT_EQ(folder_.Calls("OnCommand").size(), 2u) << folder_.Dump();
}

TEST_F(KoModuleManagerCallbackTest, TheCopyOfARequestCarriesNoErrorCode) {
  KoObjectPtr<KoPayload> request = Payload("REMOTE", "ask");
  request->SetErrorCode(5);
  int32_t result = -1;
  EXPECT_FALSE(Send(request.Get(), &result, 0));
  for (int i = 0; i < 4000 && owner_->Sent().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(owner_->Sent().size(), 1u);
  EXPECT_EQ(owner_->Sent()[0].target(), "9.z");
  EXPECT_EQ(owner_->Sent()[0].error_code(), 0);
  EXPECT_EQ(request->GetErrorCode(), 5);
}

TEST(KoModuleManagerStartTest, ARequestFromAModulesStartEndsAtOnce) {
  TempDir dir;
  RecorderFolder folder(dir);
  ScopedEnv key("KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY);
  folder.WritePolicy("{\"modules\": [" + folder.Module("pong", "recorder", R"(, "answer": {"data": "pong"})") +
                     ", " +
                     folder.Module("eager", "recorder",
                                   R"(, "in_start": [{"command": "PING", "sync_ms": -1}])") +
                     R"(], "routing": {"commands": [{"command": "PING", "destination": "pong"}]}})");
  auto owner = std::make_shared<Owner>();
  KoModuleManager manager(dir.path(), "", "", false);
  ASSERT_TRUE(manager.Init(
      owner, std::make_unique<korva::PolicyManager>(std::make_unique<korva::PolicyParser>()),
      std::make_unique<korva::KoModuleLoader>()));
  LogCapture log;
  // Without limit: the worker that would carry the command is not running.
  EXPECT_TRUE(manager.Start());
  EXPECT_TRUE(folder.WaitForLine("SyncResult eager 2 - - -")) << folder.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "PostSyncCommand(PING) from a module's Init or Start cannot be answered"))
      << log.Dump();
  manager.Shutdown();
}

TEST_F(KoModuleManagerCallbackTest, LogLinesAreWrittenAsTheyAre) {
  LogCapture log;
  const char* text = "100% done %s %n %d";
  for (int32_t level : {0, 1, 2, 3, 9}) manager_->PostLog(text, level);
  manager_->PostLog(nullptr, 1);
  EXPECT_EQ(log.Count(KORVA_LOG_DEBUG, text), 2u) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, text));
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, text));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, text));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, ""));

  // Null payloads are ignored.
  manager_->PostCommand("m", nullptr);
  manager_->PostEvent("m", nullptr);
  manager_->PostPolicy("m", nullptr);
}

}  // namespace
