#include "sys_collector/HostSystemInfoCollector.h"

HostSystemInfoCollector::HostSystemInfoCollector()
    : owned_registry_utils_(std::make_unique<korva::sdk::RegistryUtils>()),
      machine_reg_utils_(HKEY_LOCAL_MACHINE),
      file_utils_(std::make_unique<FileUtils>()),
      shared_process_utils_(std::make_unique<SharedProcessUtils>(
          SharedProcessUtils{std::make_shared<ProcessUtils>(), StringOperation()})) {}

HostSystemInfoCollector::~HostSystemInfoCollector() = default;

bool HostSystemInfoCollector::SaveLocalMachineKey(const std::string& sub, const std::string& file) {
  std::string error;
  return registry_utils_.ExportKey(HKEY_LOCAL_MACHINE, sub, file, error, REG_STANDARD_FORMAT);
}

int32_t HostSystemInfoCollector::QueryLocalMachineValue(const std::string& sub,
                                                        const std::string& name,
                                                        std::string& value) {
  std::u16string text;
  const int32_t status = machine_reg_utils_.ReadString(StringOperation::Utf8ToWString(sub),
                                                       StringOperation::Utf8ToWString(name), text);
  value = StringOperation::WStringToUtf8(text);
  return status;
}
