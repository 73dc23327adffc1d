// The module library's exports and its module object in the real host
// (the framework's module loader and module manager), with the signed
// recording module library built on module_base. Each test loads its own
// copy of the library, so each starts with an empty class registry.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "framework/KoModuleLoader.h"
#include "framework/KoModuleManager.h"
#include "framework/PolicyParser.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "support/LogCapture.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/TempDir.h"

namespace korva {
namespace {

constexpr char kClassId[] = "6B8F3D2E-9A71-4C58-B12D-E7F4A8C5D903";
constexpr char kLibrary[] = "libllm.so";
constexpr char kReleaseLine[] = "\tref_count reached 0, object released\n";

using Entry = IKoModule* (*)(const char*);

struct Owner : IpcClientReceiver {
  void ReceiveIpcMsg(KorvaIPCModule::IPCMsg&) override {}
};

class ClassEntryTest : public testing::Test {
 protected:
  ClassEntryTest() { CopySignedFile(KORVA_TEST_LLM_MODULE, dir_.Sub(kLibrary)); }
  ~ClassEntryTest() override {
    if (library_ != nullptr) dlclose(library_);
  }

  Entry Resolve(const char* name) {
    if (library_ == nullptr) library_ = dlopen(dir_.Sub(kLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library_, nullptr) << dlerror();
    return reinterpret_cast<Entry>(dlsym(library_, name));
  }
  size_t JournalCount(const std::string& line) const {
    const std::vector<std::string> lines = folder_.Journal();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  TempDir dir_;
  RecorderFolder folder_{dir_};
  ScopedRuntimeFolders runtime_{dir_.path()};
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  ScopedEnv journal_{"KORVA_TEST_LLM_JOURNAL", folder_.journal()};
  void* library_ = nullptr;
};

TEST_F(ClassEntryTest, TheHostLoaderTakesTheFirstReferenceAndTheLastReleaseFrees) {
  ModuleInfo info;
  info.id = "llm";
  info.uuid = kClassId;
  info.location = kLibrary;
  KoModuleLoader loader;
  KoObjectPtr<IKoModule> module = loader.LoadModule(dir_.path(), info);
  ASSERT_TRUE(module);
  EXPECT_EQ(folder_.Journal(), (std::vector<std::string>{"Register", "Create 1"}));
  testing::internal::CaptureStdout();
  module = KoObjectPtr<IKoModule>();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kReleaseLine);
  EXPECT_EQ(JournalCount("Destroy 1"), 1u);
}

TEST_F(ClassEntryTest, AFreshObjectHasCountZero) {
  IKoModule* object = Resolve("GetClassObject")(kClassId);
  ASSERT_NE(object, nullptr);
  EXPECT_DEATH(object->Release(), "IKoBase::Release called, but refcount was zero");
  object->AddRef();
  testing::internal::CaptureStdout();
  object->Release();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kReleaseLine);
}

TEST_F(ClassEntryTest, OnlyTheExactClassIdGivesAnObject) {
  const Entry internal = Resolve("_GetClassObjectInternal");
  EXPECT_EQ(internal(kClassId), nullptr) << "nothing is registered before GetClassObject";

  const Entry get = Resolve("GetClassObject");
  for (const char* id : {static_cast<const char*>(nullptr), "6b8f3d2e-9a71-4c58-b12d-e7f4a8c5d903",
                         "{6B8F3D2E-9A71-4C58-B12D-E7F4A8C5D903}",
                         "6B8F3D2E-9A71-4C58-B12D-E7F4A8C5D903 ", "6B8F3D2E-9A71-4C58-\xFF", ""}) {
    EXPECT_EQ(get(id), nullptr) << (id != nullptr ? id : "null");
  }
  IKoModule* first = get(kClassId);
  IKoModule* second = internal(kClassId);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(folder_.Journal(), (std::vector<std::string>{"Register", "Create 1", "Create 2"}));
  testing::internal::CaptureStdout();
  for (IKoModule* object : {first, second}) {
    object->AddRef();
    object->Release();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kReleaseLine) + kReleaseLine);
  EXPECT_EQ(JournalCount("Destroy 1") + JournalCount("Destroy 2"), 2u);
}

// A master that loads the recording module as "llm" beside two recorders
// of the host's tests: "pong" answers every command, "silent" none.
class ModuleInHostTest : public ClassEntryTest {
 protected:
  ModuleInHostTest() {
    folder_.WritePolicy(
        R"({"modules": [{"id": "llm", "uuid": ")" + std::string(kClassId) +
        R"(", "location": ")" + kLibrary + R"(", "policy": {}}, )" +
        folder_.Module("pong", "recorder", R"(, "answer": {"data": "pong"})") + ", " +
        folder_.Module("silent") + R"(],
        "routing": {"commands": [{"command": "PING", "destination": "pong"},
                                 {"command": "HUSH", "destination": "silent"},
                                 {"command": "POST", "destination": "llm"},
                                 {"command": "SYNC", "destination": "llm"},
                                 {"command": "SYNC_AFTER_STOP", "destination": "llm"},
                                 {"command": "LOG", "destination": "llm"}]}})");
    manager_ = std::make_unique<KoModuleManager>(dir_.path(), "", "", false);
    EXPECT_TRUE(manager_->Init(
        owner_, std::make_unique<PolicyManager>(std::make_unique<PolicyParser>()),
        std::make_unique<KoModuleLoader>()));
    EXPECT_TRUE(manager_->Start());
  }
  ~ModuleInHostTest() override { manager_->Shutdown(); }

  // Sends the command `name` with `data` to the module, from "test".
  void Send(const char* name, const char* data) {
    KoObjectPtr<KoPayload> payload(KoPayload::Create());
    payload->SetText(name, data);
    manager_->PostCommand("test", payload.Get());
  }

  LogCapture log_;
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  std::unique_ptr<KoModuleManager> manager_;
};

TEST_F(ModuleInHostTest, InitIsLoggedByTheHost) {
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "[Init] moduleID:llm")) << log_.Dump();
  ASSERT_TRUE(folder_.WaitForLine("Start 1")) << folder_.Dump();
}

TEST_F(ModuleInHostTest, SynchronousCommandsGiveTheHostsAnswerAndResult) {
  Send("SYNC", "PING 60000");
  ASSERT_TRUE(folder_.WaitForPrefix("SyncResult 1 ")) << folder_.Dump();
  EXPECT_EQ(folder_.Calls("SyncResult"), std::vector<std::string>{"1 0 PING pong"});
  // The module's request carries a request id of its own, not its name.
  ASSERT_TRUE(folder_.WaitForPrefix("OnCommand pong llm PING ")) << folder_.Dump();
  for (const std::string& call : folder_.Calls("OnCommand")) {
    if (call.rfind("pong llm PING ", 0) != 0) continue;
    EXPECT_EQ(call.size(), std::string("pong llm PING  sync").size() + 36) << call;
    EXPECT_NE(call, "pong llm PING PING sync");
  }

  Send("SYNC", "HUSH 20");
  ASSERT_TRUE(folder_.WaitForLine("SyncResult 1 2")) << folder_.Dump();
}

TEST_F(ModuleInHostTest, ASynchronousCommandWhileTheHostShutsDownFails) {
  Send("SYNC_AFTER_STOP", "PING");
  ASSERT_TRUE(folder_.WaitForPrefix("OnCommand 1 ")) << folder_.Dump();
  manager_->Shutdown();
  const std::vector<std::string> journal = folder_.Journal();
  const auto stop = std::find(journal.begin(), journal.end(), "Stop 1");
  const auto result = std::find(journal.begin(), journal.end(), "SyncResult 1 3");
  ASSERT_NE(result, journal.end()) << folder_.Dump();
  EXPECT_LT(stop, result);
}

TEST_F(ModuleInHostTest, APostedCommandLivesUntilTheHostHasRoutedIt) {
  testing::internal::CaptureStdout();
  Send("POST", "PING");
  // pong read the payload, and its answer came back to the module.
  ASSERT_TRUE(folder_.WaitForLine("OnCommand pong llm PING PING posted")) << folder_.Dump();
  ASSERT_TRUE(folder_.WaitForPrefix("OnEvent 1 ")) << folder_.Dump();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kReleaseLine);
}

TEST_F(ModuleInHostTest, TheHostWritesAnUnknownLevelAsDebug) {
  Send("LOG", "7 a line at level seven");
  Send("SYNC", "HUSH 0");  // a later job, so the line is written once this is
  ASSERT_TRUE(folder_.WaitForPrefix("SyncResult 1 ")) << folder_.Dump();
  EXPECT_TRUE(log_.Has(KORVA_LOG_DEBUG, "a line at level seven")) << log_.Dump();
}

}  // namespace
}  // namespace korva
