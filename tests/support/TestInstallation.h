// An installation in a temporary folder whose management server is either a
// private one or the vendor's cloud service (the deployment kind is worked
// out once per process, so one kind per test process). Points the state and
// run folders and the install folder of InitialConfig at it.
#pragma once

#include <filesystem>
#include <fstream>

#include "config/CloudDeploymentEnv.h"
#include "config/InitialConfig.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

class TestInstallation {
 public:
  // SHA-256 of "example.test", the cloud domain of these installations.
  static constexpr const char* kExampleDigest =
      "9b263fbcb589853137b33ddcafa5bcc5403464ead4da766d0f819348bf8d472c";

  explicit TestInstallation(bool cloud)
      : state_("KORVA_STATE_DIR", dir_.Sub("state")), run_("KORVA_RUN_DIR", dir_.Sub("run")) {
    CloudDeploymentEnv::SetExpectedDigestForTesting(kExampleDigest);
    std::filesystem::create_directories(dir_.Sub("install/etc"));
    std::ofstream(dir_.Sub("install/etc/netconfig.ini"))
        << "[NetConfig]\nserverIp=" << (cloud ? "mgmt.example.test" : "mgmt.corp.test") << "\n";
    InitialConfig::GetInstance()->SetInstallDir(dir_.Sub("install"));
  }

 private:
  TempDir dir_;
  ScopedEnv state_;
  ScopedEnv run_;
};
