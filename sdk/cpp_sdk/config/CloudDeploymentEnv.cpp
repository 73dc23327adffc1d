#include "config/CloudDeploymentEnv.h"

#include "common/IniConfigParser.h"
#include "config/InitialConfig.h"
#include "log/LogUtils.h"
#include "security/CryptoUtils.h"

namespace {

int g_result = -1;
std::string g_expected_digest = KORVA_CLOUD_DOMAIN_SHA256;

}  // namespace

int CloudDeploymentEnv::IsPrivateDeployment() {
  if (g_result != -1) return g_result;
  g_result = CheckPrivateDeployment(InitialConfig::GetInstance()->GetInstallDir() +
                                    "/etc/netconfig.ini");
  return g_result;
}

int CloudDeploymentEnv::CheckPrivateDeployment(const std::string& path) {
  std::string server = GetServerIpFromFile(path);
  size_t dot = server.find('.');
  if (dot == std::string::npos) return 1;
  std::string domain = server.substr(dot + 1);
  std::string digest = CryptoUtils::GetInstance()->GetBufferSha256Hex(
      reinterpret_cast<const unsigned char*>(domain.data()), domain.size());
  return digest.size() == 64 && digest == g_expected_digest ? 0 : 1;
}

std::string CloudDeploymentEnv::GetServerIpFromFile(const std::string& path) {
  std::string value;
  std::string error;
  if (IniConfigParser().GetValue(path, "NetConfig", "serverIp", value, error)) return value;
  KLOG_ERROR("[CloudDeploymentEnv] Read serverIp failed, err: %s", error.c_str());
  return "";
}

void CloudDeploymentEnv::SetExpectedDigestForTesting(const std::string& digest) {
  g_expected_digest = digest;
}
