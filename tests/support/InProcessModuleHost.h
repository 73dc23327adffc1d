// The framework's module manager in the test process, for end-to-end tests
// of module libraries: it loads the modules of <folder>/policy.json (the
// test writes it, with signed library copies beside it), starts them, and
// sends commands as one of them with PostSyncCommand. Shut down at the end.
// Root CAs a certificate manager places go into <folder>/trust-anchors/
// unless the test chose a trust folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/KoModuleLoader.h"
#include "framework/KoModuleManager.h"
#include "framework/PolicyParser.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "support/SandboxedTrust.h"

class InProcessModuleHost {
 public:
  ~InProcessModuleHost() {
    if (manager_) manager_->Shutdown();
  }

  // Loads and initialises the modules without starting them; false when
  // the policy could not be read (a module that fails is only logged).
  bool Load(const std::string& folder) {
    trust_.emplace(folder + "/trust-anchors");
    manager_ = std::make_unique<korva::KoModuleManager>(folder, "", "", false);
    return manager_->Init(
        owner_, std::make_unique<korva::PolicyManager>(std::make_unique<korva::PolicyParser>()),
        std::make_unique<korva::KoModuleLoader>());
  }
  // Load, then starts the modules.
  bool Start(const std::string& folder) { return Load(folder) && manager_->Start(); }

  // The answer's data to command `name` sent by module `source`; its error
  // code (or the framework's result) in `code`.
  std::string Send(const std::string& source, const std::string& name, const std::string& data,
                   int32_t* code) {
    korva::KoObjectPtr<korva::KoPayload> request(korva::KoPayload::Create());
    request->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
    *code = -100;
    korva::KoObjectPtr<korva::IKoPayload> answer(
        manager_->PostSyncCommand(source.c_str(), request.Get(), code, 60000));
    if (!answer || answer->GetData() == nullptr) return std::string();
    return std::string(answer->GetData(), answer->GetDataLength());
  }
  // Command `name` sent by module `source` without waiting for an answer.
  void Post(const std::string& source, const std::string& name, const std::string& data) {
    korva::KoObjectPtr<korva::KoPayload> request(korva::KoPayload::Create());
    request->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
    manager_->PostCommand(source.c_str(), request.Get());
  }

 private:
  struct Owner : korva::IpcClientReceiver {
    void ReceiveIpcMsg(KorvaIPCModule::IPCMsg&) override {}
  };

  std::optional<SandboxedTrust> trust_;
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  std::unique_ptr<korva::KoModuleManager> manager_;
};
