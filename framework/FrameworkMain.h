// The one object of a run of korva_framework: it reads the command line,
// sets up the role's log, loads policy.json and plays the role.
//
//   korva_framework                        the service (master), started by
//                                          the service manager
//   korva_framework process <product> <id> a product's slave process
//   korva_framework ui <id>                the ui process
//   korva_framework cmd <word>...          the command launcher
//   korva_framework delete_user_cert <file> certificate clean-up
//   korva_framework debug|install|start|stop|delete|enable|disable
//
// Words match whole and case-sensitively, in this order; extra arguments
// are ignored, and anything else is left to the service words (an unknown
// word is logged and the process then tries to run as the service).
//
//   FrameworkMain framework(folder);
//   if (!framework.Init(argc, argv)) ...  // -1
//   switch (framework.GetMode()) ...      // Start for the roles
//
// Product, process and ui process ids from the command line become folder,
// file and mutex names and address parts: ids that are not safe identifiers
// (framework/SafeIdentifier.h) fail Init.
//
// Init and Start run on the main thread. In the service role the start and
// stop callbacks, which make and release the master, run on the service's
// thread (on the main thread, inside Init, under "debug"), and the lifetime
// task on the timer's thread.
#pragma once

#include <memory>
#include <string>

#include "common/ProcessSingletonUtils.h"
#include "common/service/Service.h"
#include "framework/FrameworkPolicy.h"
#include "framework/KoProcessCmdLauncher.h"
#include "framework/KoProcessMaster.h"
#include "framework/KoProcessSlave.h"
#include "framework/ToModules/ModuleUninstaller.h"

namespace korva {

enum RunningMode : int {
  MODE_NONE = 0,
  MODE_SERVICE = 1,
  MODE_PROCESS = 2,
  MODE_HANDLED = 3,
  MODE_UI = 4,
  MODE_CMD = 5,
};

class FrameworkMain {
 public:
  // `framework_path`: the executable's folder, without trailing separator.
  explicit FrameworkMain(std::string framework_path);
  // Releases the role's single-instance mutex first.
  virtual ~FrameworkMain();
  FrameworkMain(const FrameworkMain&) = delete;
  FrameworkMain& operator=(const FrameworkMain&) = delete;

  // False when start-up failed: policy.json missing or empty, the log
  // folder not made, an id that is not safe, or no role word with an empty
  // service name. Otherwise the mode says what to do; a service word (the
  // whole console run under "debug" included) and the certificate clean-up
  // have already run.
  bool Init(int argc, const char* const argv[]);
  int GetMode() const { return mode_; }
  // Plays the role of the mode; false when it could not run (another
  // process of the role holds its mutex, the service manager did not start
  // this process, the role's object failed its Init).
  bool Start();

 private:
  bool InitLog(int argc, const char* const argv[], const std::string& framework_path);
  bool LoadPolicySettings();
  void InitService(const ServiceInfo& info);
  // True, after saying why, when the role of `mode` may not run here.
  bool IsProcessAlreadyRunning(int mode);

  // The service's entry points and the lifetime task.
  int StartService();
  int StopService();
  void OnLifetimeEnd();

  // Runs the service under the service manager, with the lifetime timer
  // when the policy sets a lifetime.
  bool RunService();
  bool RunSlave();
  bool RunCmdLauncher();

  // A `logging` folder: a path macro expanded, else relative to the
  // framework folder (an absolute path stays as it is).
  std::string ResolveLogFolder(const std::string& configured) const;
  std::string PolicyPath() const;
  // argv[index] as a text; empty for a null entry.
  static std::string Arg(const char* const argv[], int index);

  const std::string framework_path_;
  FrameworkPolicy policy_;
  std::unique_ptr<sdk::Service> service_;
  int mode_ = MODE_NONE;
  std::shared_ptr<KoProcessMaster> master_;
  std::shared_ptr<KoProcessSlave> slave_;
  std::shared_ptr<KoProcessCmdLauncher> cmd_launcher_;
  std::shared_ptr<sdk::ProcessSingletonUtils> singleton_;
  ModuleUninstaller uninstaller_;
};

}  // namespace korva
