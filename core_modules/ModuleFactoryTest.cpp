#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModuleFactory.h"
#include "agent_manager/AgentManagerModule.h"
#include "cert_manager/CertManagerModule.h"
#include "dns/dns_proxy.h"
#include "fault_manager/FaultManagerModule.h"
#include "korva/sdk/KoObjectPtr.h"
#include "settings_manager/SettingsManagerModule.h"
#include "uihost/UIHostModule.h"
#include "support/RecordingHostCallback.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TextFixtures.h"

namespace korva {
namespace {

constexpr char kSettingsManager[] = "84BD54DF-4F18-405A-B094-9AD8DC7DC4AA";
constexpr char kSettingsManagerUser[] = "45D55241-43DE-4F94-ABAD-47763DEFB03C";
constexpr char kCertManager[] = "BC7C32CD-42A9-4510-B79F-39D3F21FA080";
constexpr char kCertManagerUser[] = "6C4CB0C3-6934-4925-908A-184CAD8D4A2A";
constexpr char kAgentManager[] = "A7AD8569-B9E1-4A3E-9DAF-3CC8D42CBD9D";
constexpr char kAgentManagerUser[] = "4DF979EF-1557-40BA-9816-A1F99230733D";
constexpr char kUIHost[] = "0C720D9F-2B90-4176-81EB-D7463C84DEC0";
constexpr char kFaultManager[] = "5E18D602-5BFD-476D-87E4-FAB19BA6450C";

constexpr char kDnsProxy[] = "F3B2A17C-D4E5-4F89-B61C-7E3D8A2F4051";

std::vector<std::string> NotAClassId() {
  const std::string id = kSettingsManager;
  std::string lower = id;
  for (char& c : lower) c = static_cast<char>(tolower(c));
  return {lower, id.substr(0, 35), id + "0", id + " ", "", "recorder"};
}

TEST(ModuleFactoryTest, EachBuiltIdGivesANewModuleOfItsClassAndFlag) {
  struct Case {
    const char* id;
    bool per_user;
  };
  for (const Case& c : {Case{kSettingsManager, false}, Case{kSettingsManagerUser, true}}) {
    KoObjectPtr<IKoModule> first(ModuleFactory::Create(c.id));
    KoObjectPtr<IKoModule> second(ModuleFactory::Create(c.id));
    ASSERT_TRUE(first && second) << c.id;
    EXPECT_NE(first.Get(), second.Get());
    auto* settings = dynamic_cast<SettingsManagerModule*>(first.Get());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->per_user(), c.per_user);
    EXPECT_EQ(dynamic_cast<SettingsManagerModuleUser*>(first.Get()) != nullptr, c.per_user);
  }
  for (const Case& c : {Case{kCertManager, false}, Case{kCertManagerUser, true}}) {
    KoObjectPtr<IKoModule> module(ModuleFactory::Create(c.id));
    auto* certs = dynamic_cast<CertManagerModule*>(module.Get());
    ASSERT_NE(certs, nullptr) << c.id;
    EXPECT_EQ(certs->per_user(), c.per_user);
    EXPECT_EQ(dynamic_cast<CertManagerModuleUser*>(module.Get()) != nullptr, c.per_user);
  }
  for (const Case& c : {Case{kAgentManager, false}, Case{kAgentManagerUser, true}}) {
    KoObjectPtr<IKoModule> module(ModuleFactory::Create(c.id));
    auto* agent = dynamic_cast<agent_manager_module::AgentManagerModule*>(module.Get());
    ASSERT_NE(agent, nullptr) << c.id;
    EXPECT_EQ(agent->per_user(), c.per_user);
    EXPECT_EQ(dynamic_cast<agent_manager_module::AgentManagerModuleUser*>(module.Get()) != nullptr,
              c.per_user);
  }
  KoObjectPtr<IKoModule> faults(ModuleFactory::Create(kFaultManager));
  EXPECT_NE(dynamic_cast<fault_manager_module::FaultManagerModule*>(faults.Get()), nullptr);
  KoObjectPtr<IKoModule> ui_host(ModuleFactory::Create(kUIHost));
  EXPECT_NE(dynamic_cast<uihost_module::UIHostModule*>(ui_host.Get()), nullptr);
  KoObjectPtr<IKoModule> dns_proxy(ModuleFactory::Create(kDnsProxy));
  EXPECT_NE(dynamic_cast<dns::DnsProxy*>(dns_proxy.Get()), nullptr);
}

TEST(ModuleFactoryTest, OtherTextsGiveNull) {
  EXPECT_EQ(ModuleFactory::Create(nullptr), nullptr);
  for (const std::string& id : NotAClassId())
    EXPECT_EQ(ModuleFactory::Create(id.c_str()), nullptr) << id;
}

using GetClassObjectFn = IKoModule* (*)(const char*);

std::string DynamicSymbols(const std::string& library) {
  return CommandOutput("nm -D --defined-only " + library);
}

TEST(CoreLibraryTest, ExportsGetClassObjectAlone) {
  const std::string symbols = DynamicSymbols(KORVA_CORE_LIBRARY);
  ASSERT_NE(symbols.find(" T GetClassObject\n"), std::string::npos) << symbols;
  size_t lines = 0;
  for (char c : symbols) lines += c == '\n';
  EXPECT_EQ(lines, 1u) << symbols;
}

TEST(CoreLibraryTest, TheLoadedLibraryMakesFreshModulesWithACountOfZero) {
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  void* library = dlopen(KORVA_CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto get_class_object = reinterpret_cast<GetClassObjectFn>(dlsym(library, "GetClassObject"));
  ASSERT_NE(get_class_object, nullptr);

  EXPECT_EQ(get_class_object(nullptr), nullptr);
  for (const std::string& id : NotAClassId())
    EXPECT_EQ(get_class_object(id.c_str()), nullptr) << id;

  // The module holds a reference to its host callback until it is
  // destroyed, which shows when that happens. The library's log goes to the
  // first callback for as long as it is loaded.
  static RecordingHostCallback host;
  for (const char* id : {kSettingsManager, kSettingsManagerUser}) {
    IKoModule* fresh = get_class_object(id);
    ASSERT_NE(fresh, nullptr) << id;
    ASSERT_EQ(fresh->Init("settings", "{}", &host), 0);
    EXPECT_EQ(host.references(), 1);
    fresh->Release();
    EXPECT_EQ(host.references(), 0) << "a fresh object's Release destroys it";

    IKoModule* kept = get_class_object(id);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->Init("settings", "{}", &host), 0);
    kept->AddRef();
    kept->AddRef();
    kept->Release();
    EXPECT_EQ(host.references(), 1);
    kept->Release();
    EXPECT_EQ(host.references(), 0);
  }
}

}  // namespace
}  // namespace korva
