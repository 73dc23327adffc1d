// The entry point of korva_framework: one executable for every role of the
// framework host (see framework/FrameworkMain.h). Exit code 0 when the role
// ran and ended or a one-shot word was handled, 1 when the command of the
// "cmd" role was not done, -1 otherwise.
#include <signal.h>
#include <unistd.h>

#include <string>

#include "file/FileUtils.h"
#include "filter/FilterHost.h"
#include "framework/FrameworkMain.h"
#include "log/LogUtils.h"
#include "security/OpenSslProcess.h"

namespace {

int Run(const std::string& folder, int argc, const char* const argv[]) {
  korva::FrameworkMain framework(folder);
  if (!framework.Init(argc, argv)) {
    KLOG_ERROR("korva init failed, exiting");
    return -1;
  }
  switch (framework.GetMode()) {
    case korva::MODE_NONE:
      KLOG_ERROR("Invalid parameter, exiting");
      return -1;
    case korva::MODE_CMD:
      // The launcher has told its caller on the standard error why not.
      return framework.Start() ? 0 : 1;
    case korva::MODE_SERVICE:
    case korva::MODE_PROCESS:
    case korva::MODE_UI:
      if (!framework.Start()) {
        KLOG_ERROR("Unable to start service, exiting");
        return -1;
      }
      return 0;
    default:
      KLOG_INFO("korva exits");
      return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  korva::InitOpenSslForProcess();
  // A console or pipe that has gone away must not end the host in the middle
  // of its orderly stop: writes to it fail instead.
  signal(SIGPIPE, SIG_IGN);
  // Before any thread logs a command line, so that logged ones are masked.
  filter_host_init();
  const std::string folder = FileUtils::GetModuleDirPath("");
  // policy.json, products/ and the module libraries are found beside the
  // executable, whatever folder it was started from.
  [[maybe_unused]] int changed = chdir(folder.c_str());
  return Run(folder, argc, argv);
}
