// The module interfaces are a binary contract with module libraries built
// on their own: these tests call through the raw virtual table (the x86-64
// C++ ABI, where a virtual call passes the object as the first argument) to
// pin every slot to its operation.
#include "korva/sdk/IKoModule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "korva/sdk/IKoModuleCallback.h"
#include "korva/sdk/KoObject.h"
#include "korva/sdk/KoPayload.h"

namespace {

using korva::IKoModule;
using korva::IKoModuleCallback;
using korva::IKoPayload;

void* Slot(void* object, int index) { return (*static_cast<void***>(object))[index]; }

template <typename Fn>
Fn SlotAs(void* object, int index) {
  return reinterpret_cast<Fn>(Slot(object, index));
}

class RecordingModule : public IKoModule {
 public:
  void AddRef() override { calls += "AddRef "; }
  void Release() override { calls += "Release "; }
  int32_t Init(const char* id, const char*, IKoModuleCallback*) override {
    calls += std::string("Init:") + id + " ";
    return 7;
  }
  void Start() override { calls += "Start "; }
  void Stop() override { calls += "Stop "; }
  int32_t Unload() override {
    calls += "Unload ";
    return 5;
  }
  void OnPolicy(IKoPayload*) override { calls += "OnPolicy "; }
  int32_t OnCommand(const char* source, IKoPayload*) override {
    calls += std::string("OnCommand:") + source + " ";
    return 0;
  }
  void OnEvent(const char* target, IKoPayload*) override {
    calls += std::string("OnEvent:") + target + " ";
  }

  std::string calls;
};

class RecordingCallback : public IKoModuleCallback {
 public:
  void AddRef() override { calls += "AddRef "; }
  void Release() override { calls += "Release "; }
  IKoPayload* PostSyncCommand(const char* source, IKoPayload*, int32_t* result,
                              int32_t timeout_ms) override {
    calls += std::string("PostSyncCommand:") + source + ":" + std::to_string(timeout_ms) + " ";
    *result = 2;
    return nullptr;
  }
  void PostCommand(const char* source, IKoPayload*) override {
    calls += std::string("PostCommand:") + source + " ";
  }
  void PostEvent(const char* target, IKoPayload*) override {
    calls += std::string("PostEvent:") + target + " ";
  }
  void PostPolicy(const char* target, IKoPayload*) override {
    calls += std::string("PostPolicy:") + target + " ";
  }
  void PostLog(const char* text, int32_t level) override {
    calls += std::string("PostLog:") + text + ":" + std::to_string(level) + " ";
  }

  std::string calls;
};

TEST(ModuleInterfaceSlotTest, IKoModule) {
  RecordingModule module;
  void* object = static_cast<IKoModule*>(&module);
  using Void = void (*)(void*);
  SlotAs<Void>(object, 0)(object);
  SlotAs<Void>(object, 1)(object);
  EXPECT_EQ(SlotAs<int32_t (*)(void*, const char*, const char*, IKoModuleCallback*)>(object, 2)(
                object, "m", "{}", nullptr),
            7);
  SlotAs<Void>(object, 3)(object);
  SlotAs<Void>(object, 4)(object);
  EXPECT_EQ(SlotAs<int32_t (*)(void*)>(object, 5)(object), 5);
  SlotAs<void (*)(void*, IKoPayload*)>(object, 6)(object, nullptr);
  SlotAs<int32_t (*)(void*, const char*, IKoPayload*)>(object, 7)(object, "src", nullptr);
  SlotAs<void (*)(void*, const char*, IKoPayload*)>(object, 8)(object, "3.m", nullptr);
  EXPECT_EQ(module.calls,
            "AddRef Release Init:m Start Stop Unload OnPolicy OnCommand:src OnEvent:3.m ");
}

TEST(ModuleInterfaceSlotTest, IKoModuleCallback) {
  RecordingCallback callback;
  void* object = static_cast<IKoModuleCallback*>(&callback);
  using Post = void (*)(void*, const char*, IKoPayload*);
  SlotAs<void (*)(void*)>(object, 0)(object);
  SlotAs<void (*)(void*)>(object, 1)(object);
  int32_t result = 0;
  SlotAs<IKoPayload* (*)(void*, const char*, IKoPayload*, int32_t*, int32_t)>(object, 2)(
      object, "m", nullptr, &result, 500);
  EXPECT_EQ(result, 2);
  SlotAs<Post>(object, 3)(object, "c", nullptr);
  SlotAs<Post>(object, 4)(object, "e", nullptr);
  SlotAs<Post>(object, 5)(object, "p", nullptr);
  SlotAs<void (*)(void*, const char*, int32_t)>(object, 6)(object, "line", 3);
  EXPECT_EQ(callback.calls,
            "AddRef Release PostSyncCommand:m:500 PostCommand:c PostEvent:e PostPolicy:p "
            "PostLog:line:3 ");
}

TEST(ModuleInterfaceSlotTest, KoPayload) {
  korva::KoPayload* payload = korva::KoPayload::Create();
  payload->SetData("NAME", "data", 4, "uid");
  payload->SetErrorCode(9);
  void* object = static_cast<IKoPayload*>(payload);
  using Text = const char* (*)(void*);
  SlotAs<void (*)(void*)>(object, 0)(object);  // AddRef
  EXPECT_STREQ(SlotAs<Text>(object, 2)(object), "NAME");
  EXPECT_EQ(std::string(SlotAs<Text>(object, 3)(object), 4), "data");
  EXPECT_EQ(SlotAs<uint32_t (*)(void*)>(object, 4)(object), 4u);
  EXPECT_STREQ(SlotAs<Text>(object, 5)(object), "uid");
  EXPECT_EQ(SlotAs<int32_t (*)(void*)>(object, 6)(object), 9);
  SlotAs<void (*)(void*)>(object, 1)(object);  // Release frees it
}

}  // namespace
