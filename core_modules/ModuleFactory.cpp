#include "ModuleFactory.h"

#include <cstring>
#include <new>

#include "agent_manager/AgentManagerModule.h"
#include "cert_manager/CertManagerModule.h"
#include "dns/dns_proxy.h"
#include "fault_manager/FaultManagerModule.h"
#include "korva/sdk/KoObject.h"
#include "settings_manager/SettingsManagerModule.h"
#include "uihost/UIHostModule.h"

namespace korva {

namespace {

constexpr size_t kClassIdLength = 36;

template <typename T>
IKoModule* Make() {
  return new (std::nothrow) KoObject<T>();
}

struct ModuleClass {
  const char* class_id;
  // Null until the class is part of the library.
  IKoModule* (*make)();
};

constexpr ModuleClass kModuleClasses[] = {
    {"0C720D9F-2B90-4176-81EB-D7463C84DEC0", Make<uihost_module::UIHostModule>},
    {"BC7C32CD-42A9-4510-B79F-39D3F21FA080", Make<CertManagerModule>},
    {"6C4CB0C3-6934-4925-908A-184CAD8D4A2A", Make<CertManagerModuleUser>},
    {"A7AD8569-B9E1-4A3E-9DAF-3CC8D42CBD9D", Make<agent_manager_module::AgentManagerModule>},
    {"4DF979EF-1557-40BA-9816-A1F99230733D", Make<agent_manager_module::AgentManagerModuleUser>},
    {"84BD54DF-4F18-405A-B094-9AD8DC7DC4AA", Make<SettingsManagerModule>},
    {"45D55241-43DE-4F94-ABAD-47763DEFB03C", Make<SettingsManagerModuleUser>},
    {"5E18D602-5BFD-476D-87E4-FAB19BA6450C", Make<fault_manager_module::FaultManagerModule>},
    {"F3B2A17C-D4E5-4F89-B61C-7E3D8A2F4051", Make<dns::DnsProxy>},
};

}  // namespace

IKoModule* ModuleFactory::Create(const char* class_id) {
  if (class_id == nullptr || std::strlen(class_id) != kClassIdLength) return nullptr;
  for (const ModuleClass& module_class : kModuleClasses) {
    if (std::memcmp(class_id, module_class.class_id, kClassIdLength) != 0) continue;
    return module_class.make != nullptr ? module_class.make() : nullptr;
  }
  return nullptr;
}

}  // namespace korva
