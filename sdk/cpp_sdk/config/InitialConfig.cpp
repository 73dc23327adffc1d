#include "config/InitialConfig.h"

#include "config/RegConfigUtils.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"

namespace {

constexpr char kInstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Install\\Daskel-EDR-Agent";
constexpr char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Daskel-EDR-Agent";
// Passed with every registry call; the store does not read it.
constexpr char kIniFile[] = "/etc/reg_config.ini";
constexpr uint32_t kRegSz = 1;

}  // namespace

InitialConfig* InitialConfig::GetInstance() {
  static InitialConfig instance;
  return &instance;
}

InitialConfig::InitialConfig() : install_key_(kInstallKey) {}

std::string InitialConfig::Read(const std::string& key, const std::string& name) {
  std::string value;
  RegConfigUtils::GetInstance()->GetStringValue(key, name, value, kIniFile);
  return value;
}

std::string InitialConfig::GetInstallTimeStamp() { return Read(install_key_, "InstallTimeStamp"); }

std::string InitialConfig::GetInstallDir() {
  if (install_dir_.empty()) install_dir_ = Read(install_key_, "InstallDir");
  // The Linux tree keeps the program at the top of the install folder (no
  // bin folder below it), so the program's folder is the install folder.
  if (install_dir_.empty()) install_dir_ = FileUtils::GetModuleDirPath("");
  return install_dir_;
}

void InitialConfig::SetInstallDir(const std::string& dir) { install_dir_ = dir; }

std::string InitialConfig::GetInstallDrive() {
  std::string dir = GetInstallDir();
  if (dir.empty()) {
    install_dir_ = Read(install_key_, "InstallDir");
    dir = GetInstallDir();
  }
  if (dir.empty()) return "";
  return dir.substr(0, 1) + ":\\";
}

void InitialConfig::GetUninstallInfo(std::map<std::string, std::string>& info) {
  info["DisplayIcon"] = Read(kUninstallKey, "DisplayIcon");
  info["UninstallString"] = Read(kUninstallKey, "UninstallString");
}

std::string InitialConfig::GetAgentVersion() {
  if (agent_version_.empty()) agent_version_ = Read(install_key_, "Version");
  return agent_version_;
}

bool InitialConfig::SetAgentVersion(const std::string& version) {
  int32_t result =
      RegConfigUtils::GetInstance()->SetValue(install_key_, "Version", version, kRegSz, kIniFile);
  if (result != 0) {
    KLOG_ERROR("AgentVersion write failed, errorCode: %d", result);
    return false;
  }
  agent_version_ = version;
  return true;
}
