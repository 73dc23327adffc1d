// The role selection of FrameworkMain; the start-up steps and the roles'
// runs are in FrameworkMainStart.cpp.
#include "framework/FrameworkMain.h"

#include <utility>
#include <vector>

#include "framework/SafeIdentifier.h"
#include "log/LogUtils.h"
#include "platform/RuntimeFolders.h"
#include "security/CryptoUtils.h"

namespace korva {

std::string FrameworkMain::Arg(const char* const argv[], int index) {
  return argv[index] != nullptr ? argv[index] : "";
}

FrameworkMain::FrameworkMain(std::string framework_path)
    : framework_path_(std::move(framework_path)) {}

FrameworkMain::~FrameworkMain() = default;

bool FrameworkMain::Init(int argc, const char* const argv[]) {
  if (!InitLog(argc, argv, framework_path_)) return false;
  // Data protection binds what it seals to an entropy file under this
  // root; without one it would be looked for under /etc.
  CryptoUtils::GetInstance()->SetRootDir(RuntimeFolders::StateDir());
  if (!LoadPolicySettings()) return false;

  const std::string role = argc >= 2 ? Arg(argv, 1) : "";
  if (argc >= 4 && role == "process") {
    const std::string product_id = Arg(argv, 2);
    const std::string process_id = Arg(argv, 3);
    if (!IsSafeIdentifier(product_id) || !IsSafeIdentifier(process_id)) {
      KLOG_ERROR("Invalid product id(%s) or process id(%s)", product_id.c_str(),
                 process_id.c_str());
      return false;
    }
    slave_ = std::make_shared<KoProcessSlave>(framework_path_, product_id, process_id, false);
    mode_ = MODE_PROCESS;
    KLOG_INFO("Korva in running mode: %d", mode_);
    return true;
  }
  if (argc >= 3 && role == "ui") {
    const std::string process_id = Arg(argv, 2);
    if (!IsSafeIdentifier(process_id)) {
      KLOG_ERROR("Invalid ui process id(%s)", process_id.c_str());
      return false;
    }
    slave_ = std::make_shared<KoProcessSlave>(framework_path_, "", process_id, true);
    mode_ = MODE_UI;
    KLOG_INFO("Korva in running mode: %d", mode_);
    return true;
  }
  if (argc >= 3 && role == "cmd") {
    std::vector<std::string> words;
    for (int i = 2; i < argc; ++i) words.push_back(Arg(argv, i));
    cmd_launcher_ = std::make_shared<KoProcessCmdLauncher>(framework_path_, std::move(words));
    mode_ = MODE_CMD;
    KLOG_INFO("Korva in running mode: %d", mode_);
    return true;
  }
  if (argc >= 3 && role == "delete_user_cert") {
    // The clean-up's outcome does not change how the run ends.
    uninstaller_.DeleteUserCert(argv[2]);
    mode_ = MODE_HANDLED;
    return true;
  }

  const ServiceInfo info = policy_.GetServiceInfo();
  if (info.name.empty()) {
    KLOG_INFO("Invalid parameter");
    return false;
  }
  InitService(info);
  // The console run is the master too: a second one, from whatever folder,
  // touches none of the first one's files.
  if (role == "debug" && IsProcessAlreadyRunning(MODE_SERVICE)) return false;
  if (service_) mode_ = service_->HandleCommandLine(argc, argv) ? MODE_HANDLED : MODE_SERVICE;
  KLOG_INFO("Korva in running mode: %d", mode_);
  return true;
}

}  // namespace korva
