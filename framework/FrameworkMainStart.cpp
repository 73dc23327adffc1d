// FrameworkMain's start-up steps (log, policy, service object, single
// instance) and the runs of the roles.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "common/ProcessUtils.h"
#include "file/FileUtils.h"
#include "file/PredefineDir.h"
#include "framework/FrameworkMain.h"
#include "framework/LogConfigParser.h"
#include "framework/PolicyManager.h"
#include "framework/PolicyParser.h"
#include "framework/SafeIdentifier.h"
#include "framework/ServiceLifetime.h"
#include "framework/StopSignalWatcher.h"
#include "korva/sdk/MultitaskFixedPeriodTimer.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"

namespace korva {

namespace {

constexpr char kPolicyFile[] = "policy.json";
constexpr char kLogFolder[] = "logs";
constexpr char kLogBaseName[] = "korva";
constexpr char kSingletonName[] = "KorvaFrameworkProcessMutex";
// Not used on Linux; the single-instance guard takes them all the same.
constexpr char kSingletonFileMode[] = "640";

// The `logging` section's `target` word as the log's output mode.
int TargetFromWord(const std::string& word) {
  if (word == "file") return kLogOutputFile;
  if (word == "terminal") return kLogOutputConsole;
  return kLogOutputBoth;
}

}  // namespace

std::string FrameworkMain::PolicyPath() const {
  return framework_path_ + FileUtils::GetPathSeparator() + kPolicyFile;
}

std::string FrameworkMain::ResolveLogFolder(const std::string& configured) const {
  // A fresh table: "%selfRoot%" has no root here and stays unexpanded.
  PredefineDir macros;
  const std::string expanded = macros.ExpandPath(configured);
  if (expanded != configured) return expanded;
  if (std::filesystem::path(configured).is_absolute()) return configured;
  return framework_path_ + FileUtils::GetPathSeparator() + configured;
}

bool FrameworkMain::InitLog(int argc, const char* const argv[],
                            const std::string& framework_path) {
  const std::string separator = FileUtils::GetPathSeparator();
  PolicyManager manager(std::make_unique<LogConfigParser>());
  if (!manager.LoadPolicyFile((framework_path + separator + kPolicyFile).c_str())) return false;
  const LogConfig config = manager.GetPolicy().GetLogConfig();

  FileUtils files;
  std::string folder = config.path.empty() ? framework_path + separator + kLogFolder
                                           : ResolveLogFolder(config.path);
  // A user's own log folder, when it can be made; an account without a
  // home it may write logs where the others do.
  if (!config.path_user.empty() && !ProcessUtils().IsSystemProcess(getpid())) {
    const std::string own = ResolveLogFolder(config.path_user);
    if (files.CheckPathExists(own) || files.CreateDir(own, "") == 0) folder = own;
  }
  folder += separator;
  std::string base_name = folder + kLogBaseName;

  // The roles' ids name a folder and a file: only safe ones do (Init then
  // refuses the others, in the log named "korva").
  const std::string role = argc >= 2 ? Arg(argv, 1) : "";
  if (argc >= 4 && role == "process" && IsSafeIdentifier(Arg(argv, 2)) &&
      IsSafeIdentifier(Arg(argv, 3))) {
    folder += Arg(argv, 2) + separator;
    base_name = folder + Arg(argv, 3);
  } else if (argc >= 3 && role == "ui" && IsSafeIdentifier(Arg(argv, 2))) {
    base_name = folder + Arg(argv, 2);
  }

  if (!files.CheckPathExists(folder) && files.CreateDir(folder, "") != 0) return false;

  const int level = LogUtils::LevelFromWord(config.level);
  const int target = TargetFromWord(config.target);
  LogUtils::GetInstance()->Init(base_name, level, target, config.file_size_MB,
                                config.backup_index);
  KLOG_INFO("Log init,logName:%s level:%d,target:%d,maxSizeMB:%d,backupIndex:%d",
            base_name.c_str(), level, target, config.file_size_MB, config.backup_index);
  return true;
}

bool FrameworkMain::LoadPolicySettings() {
  PolicyManager manager(std::make_unique<PolicyParser>());
  if (!manager.LoadPolicyFile(PolicyPath().c_str())) return false;
  policy_ = manager.GetPolicy();
  const ServiceInfo service = policy_.GetServiceInfo();
  const IpcInfo ipc = policy_.GetIpcInfo();
  KLOG_INFO("Retrieved service info: name(%s), lifetime(%d)", service.name.c_str(),
            static_cast<int>(service.lifetime));
  KLOG_INFO("Retrieved ipc info: location(%s), port(%d), range(%d)", ipc.conf_location.c_str(),
            static_cast<int>(ipc.default_port), static_cast<int>(ipc.default_port_range));
  return true;
}

void FrameworkMain::InitService(const ServiceInfo& info) {
  service_ = sdk::Service::Create(info.name, info.display_name);
  if (!service_) {
    KLOG_ERROR("Service initialization failed");
    return;
  }
  service_->SetEntryPoints([this] { return StartService(); }, [this] { return StopService(); });
}

bool FrameworkMain::IsProcessAlreadyRunning(int mode) {
  std::string role;
  std::string name = kSingletonName;
  switch (mode) {
    case MODE_SERVICE:
      role = "master";
      break;
    case MODE_PROCESS:
      role = "slave";
      name += slave_ ? slave_->process_id() : "";
      break;
    case MODE_UI:
      role = "ui";
      name += "ui";
      break;
    default:
      return false;
  }
  singleton_ = std::make_shared<sdk::ProcessSingletonUtils>(name, "", kSingletonFileMode);
  if (!singleton_->IsAlreadyRunning()) {
    singleton_->WriteHolderNote(std::to_string(getpid()) + "\n" + framework_path_ + "\n");
    return false;
  }
  const uint32_t status = GetLastError();
  if (status == ERROR_ALREADY_EXISTS) {
    const std::string note = singleton_->holder_note();
    const size_t end = note.find('\n');
    const std::string pid = note.substr(0, end);
    const std::string folder =
        end == std::string::npos ? "" : note.substr(end + 1, note.find('\n', end + 1) - end - 1);
    if (mode == MODE_SERVICE && !pid.empty() && !folder.empty()) {
      KLOG_ERROR("Korva framework master process is already running: a master already runs "
                 "from %s (pid %s)",
                 folder.c_str(), pid.c_str());
    } else {
      KLOG_ERROR("Korva framework %s process is already running", role.c_str());
    }
  } else if (status == ERROR_ACCESS_DENIED) {
    KLOG_ERROR("Korva framework %s process cannot take its single-instance lock: access denied "
               "(5); its lock file in the run folder is not one this account may use",
               role.c_str());
  } else {
    KLOG_ERROR("Korva framework %s process cannot take its single-instance lock (error %lu)",
               role.c_str(), static_cast<unsigned long>(status));
  }
  return true;
}

bool FrameworkMain::Start() {
  if (IsProcessAlreadyRunning(mode_)) return false;
  switch (mode_) {
    case MODE_SERVICE:
      return RunService();
    case MODE_PROCESS:
    case MODE_UI:
      return RunSlave();
    case MODE_CMD:
      return RunCmdLauncher();
    default:
      return false;
  }
}

bool FrameworkMain::RunService() {
  std::unique_ptr<MultitaskFixedPeriodTimer> timer;
  const uint32_t lifetime = policy_.GetServiceInfo().lifetime;
  if (lifetime != 0) {
    // Counted from here, before the service manager is reached.
    const ServiceLifetime schedule = ServiceLifetime::For(lifetime);
    timer = std::make_unique<MultitaskFixedPeriodTimer>(schedule.period_ms, schedule.due_time_ms);
    auto expiries_left = std::make_shared<std::atomic<uint64_t>>(schedule.expiries);
    timer->AddTask([this, expiries_left] {
      if (--*expiries_left == 0) OnLifetimeEnd();
    });
    timer->Start();
  }
  const bool ran = service_->RunAsService(/*wait=*/true);
  if (timer) timer->Stop();
  KLOG_INFO("Korva service exiting");
  return ran;
}

bool FrameworkMain::RunSlave() {
  if (!slave_ || !slave_->Init(policy_)) return false;
  {
    // The master stops this process; SIGTERM asks for the same orderly stop.
    StopSignalWatcher signals([slave = slave_] { slave->Shutdown(); });
    slave_->Run();
  }
  slave_.reset();
  KLOG_INFO(mode_ == MODE_PROCESS ? "Korva slave process exiting" : "Korva ui process exiting");
  return true;
}

bool FrameworkMain::RunCmdLauncher() {
  if (!cmd_launcher_ || !cmd_launcher_->Init(policy_)) return false;
  const bool done = cmd_launcher_->Run();
  cmd_launcher_.reset();
  KLOG_INFO("Korva cmd launcher process exiting");
  return done;
}

int FrameworkMain::StartService() {
  KLOG_INFO("Starting service");
  master_ = std::make_shared<KoProcessMaster>(framework_path_, policy_.GetIpcInfo());
  if (master_->Init()) {
    master_->Run();
    return 0;
  }
  KLOG_ERROR("Korva service failed to start");
  return 1;
}

int FrameworkMain::StopService() {
  if (master_) master_->Stop();
  master_.reset();
  return 0;
}

void FrameworkMain::OnLifetimeEnd() {
  if (service_) service_->Shutdown();
}

}  // namespace korva
