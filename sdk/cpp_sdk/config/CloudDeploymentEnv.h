// Whether the agent belongs to the vendor's cloud service (0) or to a
// private deployment of the management server (1): the cloud one when the
// domain of `serverIp` in the install folder's "etc/netconfig.ini" (the
// text after its first full stop) has the build's expected SHA-256 digest.
#pragma once

#include <string>

class CloudDeploymentEnv {
 public:
  // Computed once per process from the install folder's file.
  static int IsPrivateDeployment();
  // Computed from `path` every time.
  static int CheckPrivateDeployment(const std::string& path);
  // `serverIp` of section NetConfig, or empty (with an error line).
  static std::string GetServerIpFromFile(const std::string& path);

  // Tests only: the digest to compare with instead of the build's.
  static void SetExpectedDigestForTesting(const std::string& digest);
};
