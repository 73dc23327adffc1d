#include "uihost/UILauncher.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ModuleFactory.h"
#include "korva/sdk/KoObjectPtr.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessInformation.h"
#include "support/Eventually.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/LogindRecords.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/RecordingHostCallback.h"
#include "support/TempDir.h"
#include "uihost/UIHostModule.h"
#include "windows/SessionMonitor.h"

namespace korva::uihost_module {
namespace {

namespace fs = std::filesystem;

constexpr char kFailedLaunch[] = "Failed to launch Korva UI process!";
// SHA-256 of "alice" and of "john.doe".
constexpr char kAliceDigest[] = "2bd806c97f0e00af1a1fc3328fa763a9269723c8db8fac4f93af71db186d6e90";

std::string OwnAccount() {
  struct passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

// What /proc shows of a running process: its uid and arguments.
struct Seen {
  uid_t uid = Session::kNoUser;
  std::vector<std::string> args;
};

std::optional<Seen> SeenProcess(uint32_t pid) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  if (!process) return std::nullopt;
  std::optional<uid_t> uid = process->EffectiveUid();
  std::optional<std::vector<std::string>> args = process->Arguments();
  if (!uid || !args) return std::nullopt;
  return Seen{*uid, *args};
}

bool Running(uint32_t pid) { return pid != 0 && ProcessUtils().IsProcessRunning(pid); }

TEST(UILauncherUserIdTest, NamesStayUnlessTheyCannotBeCarried) {
  UILauncher plain("main_ui", false);
  UILauncher hashing("main_ui", true);
  EXPECT_EQ(plain.GetUserId("alice"), "alice");
  EXPECT_EQ(plain.GetUserId("j\xc3\xbcrgen"), "j\xc3\xbcrgen");
  EXPECT_EQ(plain.GetUserId(""), "");
  EXPECT_EQ(hashing.GetUserId("alice"), kAliceDigest);
  EXPECT_EQ(hashing.GetUserId(""), "");
  // A full stop would split the ui address; bytes that are not UTF-8 have
  // no name of their own.
  for (const std::string name : {"john.doe", "bad\xff", "."}) {
    const std::string id = plain.GetUserId(name);
    EXPECT_EQ(id.size(), 64u) << name;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  }
  EXPECT_NE(plain.GetUserId("john.doe"), plain.GetUserId("johndoe"));
}

// A launcher over a signed stand-in for the framework executable (the test
// child's "ui <id>" mode) in a private folder, asking a fixture session whose
// user the test switches.
class UILauncherTest : public testing::Test {
 protected:
  void SetUp() override {
    // Folders the session users may enter; nothing in them writable by others.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    CopySignedFile(KORVA_TEST_CHILD, stub_);
    fs::create_directories(dir_.Sub("trust"));
    fs::copy_file(KORVA_TEST_PUBLISHER_KEY, key_);
    ASSERT_EQ(chmod(dir_.Sub("trust").c_str(), 0755), 0);
    ASSERT_EQ(chmod(key_.c_str(), 0644), 0);
    SetSessionUser(OwnAccount());
  }
  void TearDown() override {
    if (launcher_) launcher_->Stop();
    std::string error;
    ProcessUtils().KillProcessByPath(stub_, error);
  }

  void SetSessionUser(const std::string& user) {
    std::lock_guard<std::mutex> lock(session_mutex_);
    session_user_ = user;
  }
  SessionProvider Sessions() {
    std::lock_guard<std::mutex> lock(session_mutex_);
    Session services;
    services.station = "Services";
    Session user;
    user.id = 1;
    user.user = session_user_;
    user.uid = UidOf(session_user_);
    user.active = true;
    user.station = "Console";
    return SessionProvider(std::vector<Session>{services, user});
  }
  UILauncher::Options Options(uint32_t direct_interval_ms = 50) {
    UILauncher::Options options;
    options.executable = stub_;
    options.sessions = [this] { return Sessions(); };
    options.first_interval_ms = 50;
    options.no_session_interval_ms = 50;
    options.as_user_interval_ms = 50;
    options.direct_interval_ms = direct_interval_ms;
    return options;
  }
  UILauncher& MakeLauncher(uint32_t direct_interval_ms = 50) {
    launcher_ = std::make_unique<UILauncher>("main_ui", false, Options(direct_interval_ms));
    return *launcher_;
  }
  // A ui process that the launcher did not start.
  uint32_t StartStub(const std::string& ui_proc_id) {
    LaunchSpec spec;
    spec.program = stub_;
    spec.search_path = false;
    spec.argv = {stub_, "ui", ui_proc_id};
    spec.stdout_fd = LaunchSpec::kDevNull;
    children_.push_back(ChildProcess::Start(spec));
    EXPECT_TRUE(children_.back()) << "cannot start " << stub_;
    return children_.back() ? static_cast<uint32_t>(children_.back()->pid()) : 0;
  }
  // The pid of the entry once it is recorded with `status`.
  uint32_t WaitForEntry(const std::string& ui_proc_id, int32_t status) {
    uint32_t pid = 0;
    Eventually([&] {
      auto table = launcher_->TableForTesting();
      auto found = table.find(ui_proc_id);
      if (found == table.end() || found->second.status != status) return false;
      pid = found->second.pid;
      return true;
    });
    return pid;
  }

  TempDir dir_;
  const std::string stub_ = dir_.Sub("bin/korva_framework");
  const std::string key_ = dir_.Sub("trust/publisher.pem");
  ScopedEnv key_env_{"KORVA_PUBLISHER_KEY", key_};
  LogCapture log_;
  std::mutex session_mutex_;
  std::string session_user_;
  std::vector<std::unique_ptr<ChildProcess>> children_;
  std::unique_ptr<UILauncher> launcher_;
};

TEST_F(UILauncherTest, TheHostsOwnUserGetsItsUiStartedDirectlyAfterLeftoversEnd) {
  const std::string me = OwnAccount();
  const uint32_t leftover = StartStub("korva_ui_old");
  ASSERT_TRUE(Running(leftover));
  MakeLauncher().Start();
  EXPECT_FALSE(Running(leftover));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Session changed(" + me + "), kill old UI(" +
                                           std::to_string(leftover) + ")."));

  const uint32_t pid = WaitForEntry("korva_ui_" + me, UIProcessInfo::kLaunched);
  ASSERT_NE(pid, 0u);
  std::optional<Seen> seen = SeenProcess(pid);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->uid, geteuid());
  EXPECT_EQ(seen->args, (std::vector<std::string>{stub_, "ui", "korva_ui_" + me}));
  EXPECT_EQ(launcher_->TableForTesting().at("korva_ui_" + me).username, me);
  // Later passes find it running and start no second one.
  ASSERT_TRUE(Eventually([&] {
    return log_.Has(KORVA_LOG_INFO,
                    "UI process is running no need to launch, process id korva_ui_" + me +
                        ", ui pid:" + std::to_string(pid));
  }));
  EXPECT_EQ(launcher_->GetUIAddresses(), (std::vector<std::string>{"korva_ui_" + me + ".main_ui"}));
}

TEST_F(UILauncherTest, AUiProcessThatGoesIsReplacedByTheNextPassAtOnce) {
  const std::string ui_proc_id = "korva_ui_" + OwnAccount();
  // No pass of its own comes after the first launch on the direct path.
  MakeLauncher(/*direct_interval_ms=*/3600000).Start();
  const uint32_t first = WaitForEntry(ui_proc_id, UIProcessInfo::kLaunched);
  ASSERT_NE(first, 0u);
  launcher_->HandleProcessEvent(ui_proc_id, true);
  EXPECT_EQ(launcher_->TableForTesting().at(ui_proc_id).pid, first);

  std::string error;
  uint32_t target = first;
  ASSERT_EQ(ProcessUtils().KillProcess(target, stub_, error), 0);
  launcher_->HandleProcessEvent(ui_proc_id, false);
  const uint32_t second = WaitForEntry(ui_proc_id, UIProcessInfo::kLaunched);
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_TRUE(Running(second));
}

TEST_F(UILauncherTest, AUiProcessThatDisconnectsBeforeItEndsIsReplacedOnceItHasEnded) {
  const std::string ui_proc_id = "korva_ui_" + OwnAccount();
  MakeLauncher(/*direct_interval_ms=*/3600000).Start();
  const uint32_t first = WaitForEntry(ui_proc_id, UIProcessInfo::kLaunched);
  ASSERT_NE(first, 0u);
  launcher_->HandleProcessEvent(ui_proc_id, true);

  // As after Restart: the connection goes first, the process a moment later.
  const std::string still_running = "UI process is running no need to launch, process id " +
                                    ui_proc_id + ", ui pid:" + std::to_string(first);
  launcher_->HandleProcessEvent(ui_proc_id, false);
  ASSERT_TRUE(Eventually([&] { return log_.Has(KORVA_LOG_INFO, still_running); }));
  std::string error;
  uint32_t target = first;
  ASSERT_EQ(ProcessUtils().KillProcess(target, stub_, error), 0);
  const uint32_t second = WaitForEntry(ui_proc_id, UIProcessInfo::kLaunched);
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
}

// A ui process that ends before it ever connects (its single-instance check
// failed, say) is started again without waiting for the next regular pass,
// each time it happens.
TEST_F(UILauncherTest, AUiProcessThatEndsBeforeItConnectsIsStartedAgain) {
  const std::string ui_proc_id = "korva_ui_" + OwnAccount();
  MakeLauncher(/*direct_interval_ms=*/3600000).Start();
  uint32_t previous = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    uint32_t launched = 0;
    ASSERT_TRUE(Eventually([&] {
      launched = WaitForEntry(ui_proc_id, UIProcessInfo::kLaunched);
      return launched != 0 && launched != previous;
    }));
    std::string error;
    uint32_t target = launched;
    ASSERT_EQ(ProcessUtils().KillProcess(target, stub_, error), 0);
    ASSERT_TRUE(Eventually([&] {
      return log_.Has(KORVA_LOG_INFO, "UI process " + ui_proc_id + " (pid " +
                                          std::to_string(launched) +
                                          ") ended before it connected");
    }));
    previous = launched;
  }
  EXPECT_EQ(log_.Count(KORVA_LOG_ERROR, kFailedLaunch), 0u);
}

TEST_F(UILauncherTest, AnotherSessionUserGetsTheUiAsThatUser) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  SetSessionUser("nobody");
  MakeLauncher().Start();
  const uint32_t pid = WaitForEntry("korva_ui_nobody", UIProcessInfo::kLaunched);
  ASSERT_NE(pid, 0u);
  std::optional<Seen> seen = SeenProcess(pid);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->uid, 65534u);
  EXPECT_EQ(seen->args, (std::vector<std::string>{stub_, "ui", "korva_ui_nobody"}));
}

TEST_F(UILauncherTest, AnUnsignedOrTamperedExecutableIsNeverStarted) {
  if (geteuid() == 0) SetSessionUser("nobody");  // the as-user path; else the direct one
  for (const char* damage : {"unsigned", "tampered"}) {
    SCOPED_TRACE(damage);
    CopySignedFile(KORVA_TEST_CHILD, stub_);
    if (std::string(damage) == "unsigned") {
      fs::remove(stub_ + ".sig");
    } else {
      std::ofstream(stub_, std::ios::app) << "x";
    }
    log_.Clear();
    MakeLauncher().Start();
    ASSERT_TRUE(Eventually([&] { return log_.Count(KORVA_LOG_ERROR, kFailedLaunch) >= 3; }));
    launcher_->Stop();
    // One error line for every pass that tried.
    size_t tries = 0;
    for (const LogCapture::Line& line : log_.lines()) {
      tries += line.message.rfind("UI process not yet launched for process id ", 0) == 0;
    }
    EXPECT_EQ(log_.Count(KORVA_LOG_ERROR, kFailedLaunch), tries);
    EXPECT_TRUE(launcher_->TableForTesting().empty());
    std::vector<uint32_t> pids;
    ProcessUtils().GetProcessPidsByPath(stub_, pids, false);
    EXPECT_TRUE(pids.empty());
  }
}

TEST_F(UILauncherTest, ASessionSwitchEndsThePreviousUsersUiAndNoOther) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  SetSessionUser("daemon");
  MakeLauncher().Start();
  // Earlier in the process list than daemon's ui process.
  const uint32_t earlier = StartStub("korva_ui_nobody");
  const uint32_t daemon_ui = WaitForEntry("korva_ui_daemon", UIProcessInfo::kLaunched);
  ASSERT_NE(daemon_ui, 0u);
  EXPECT_EQ(SeenProcess(daemon_ui)->uid, UidOf("daemon"));

  SetSessionUser("nobody");
  ASSERT_TRUE(Eventually([&] { return !Running(daemon_ui); }));
  EXPECT_TRUE(Running(earlier));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "Session changed(daemon->nobody), kill old UI(" +
                                           std::to_string(daemon_ui) + ")."));
  // The table was emptied and nobody's ui launched in the same pass.
  const uint32_t nobody_ui = WaitForEntry("korva_ui_nobody", UIProcessInfo::kLaunched);
  EXPECT_NE(nobody_ui, 0u);
  EXPECT_NE(nobody_ui, earlier);
  EXPECT_EQ(launcher_->TableForTesting().count("korva_ui_daemon"), 0u);
}

TEST_F(UILauncherTest, ConnectedUiProcessesAreRecordedUnderTheirWholeId) {
  UILauncher& launcher = MakeLauncher();
  const uint32_t nobody = StartStub("korva_ui_nobody");
  launcher.HandleProcessEvent("korva_ui_no", true);
  launcher.HandleProcessEvent("korva_ui_nobody", true);
  launcher.HandleProcessEvent("korva_ui_", true);
  launcher.HandleProcessEvent("example1", true);
  launcher.HandleProcessEvent("korva_u", true);
  auto table = launcher.TableForTesting();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.at("korva_ui_no").pid, 0u);
  EXPECT_EQ(table.at("korva_ui_no").username, "no");
  EXPECT_EQ(table.at("korva_ui_no").status, UIProcessInfo::kConnected);
  EXPECT_EQ(table.at("korva_ui_nobody").pid, nobody);
  EXPECT_EQ(table.at("korva_ui_").username, "");
  EXPECT_EQ(launcher.GetUIAddresses(),
            (std::vector<std::string>{"korva_ui_.main_ui", "korva_ui_no.main_ui",
                                      "korva_ui_nobody.main_ui"}));
  EXPECT_EQ(launcher.GetUIProcId("korva_ui_no"), 0u);
  EXPECT_EQ(launcher.GetUIProcId("korva_ui_nobody"), nobody);

  launcher.HandleProcessEvent("korva_ui_no", false);
  launcher.HandleProcessEvent("example1", false);
  EXPECT_EQ(launcher.TableForTesting().size(), 2u);
}

TEST_F(UILauncherTest, ASessionSwitchReportedByTheSessionMonitorReplacesTheUi) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  // Sessions from logind records that the test rewrites; the agent
  // manager's session monitor and the launcher both read them.
  SessionProvider::Sources sources;
  sources.logind_dir = dir_.Sub("logind");
  sources.utmp_path = dir_.Sub("utmp");
  sources.proc_dir = "/proc";
  sources.user_runtime_dir = dir_.Sub("user");
  fs::create_directories(sources.logind_dir);
  WriteFileBytes(sources.logind_dir + "/2", LogindRecord("daemon", true));

  RecordingHostCallback monitor_host;
  agent_manager_module::SessionMonitor monitor{SessionProvider(sources)};
  monitor.SetCallback(&monitor_host);
  ASSERT_TRUE(monitor.Register());

  // The UI host's worker makes no pass of its own after its first launch.
  UILauncher::Options options = Options();
  options.sessions = [sources] { return SessionProvider(sources); };
  options.as_user_interval_ms = 3600000;
  RecordingHostCallback ui_host_host;
  KoObjectPtr<IKoModule> ui_host(ModuleFactory::Create("0C720D9F-2B90-4176-81EB-D7463C84DEC0"));
  dynamic_cast<UIHostModule*>(ui_host.Get())->SetLauncherOptionsForTesting(options);
  ASSERT_EQ(ui_host->Init("uihost", R"({"ui_id": "main_ui"})", &ui_host_host), 0);
  ui_host->Start();
  UILauncher& launcher = *dynamic_cast<UIHostModule*>(ui_host.Get())->launcher();

  uint32_t daemon_ui = 0;
  ASSERT_TRUE(Eventually([&] {
    auto table = launcher.TableForTesting();
    daemon_ui = table.count("korva_ui_daemon") != 0 ? table.at("korva_ui_daemon").pid : 0;
    return daemon_ui != 0;
  }));
  EXPECT_EQ(SeenProcess(daemon_ui)->uid, UidOf("daemon"));

  // daemon's session goes to the background, nobody's comes to the front.
  WriteFileBytes(sources.logind_dir + "/2", LogindRecord("daemon", false));
  WriteFileBytes(sources.logind_dir + "/3", LogindRecord("nobody", true));
  monitor.Pump();
  std::vector<RecordingHostCallback::Posted> published = monitor_host.Events();
  ASSERT_FALSE(published.empty());
  for (const RecordingHostCallback::Posted& event : published) {
    // As the master's routing delivers the monitor's events.
    EXPECT_EQ(event.target, "");
    KoObjectPtr<KoPayload> payload(KoPayload::Create());
    payload->SetData(event.msg_id.c_str(), event.data.data(),
                     static_cast<uint32_t>(event.data.size()));
    ui_host->OnEvent("uihost", payload.Get());
  }

  ASSERT_TRUE(Eventually([&] { return !Running(daemon_ui); }));
  uint32_t nobody_ui = 0;
  ASSERT_TRUE(Eventually([&] {
    auto table = launcher.TableForTesting();
    nobody_ui = table.count("korva_ui_nobody") != 0 ? table.at("korva_ui_nobody").pid : 0;
    return nobody_ui != 0;
  }));
  std::optional<Seen> seen = SeenProcess(nobody_ui);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->uid, 65534u);
  EXPECT_EQ(seen->args, (std::vector<std::string>{stub_, "ui", "korva_ui_nobody"}));
  EXPECT_EQ(launcher.TableForTesting().count("korva_ui_daemon"), 0u);

  ui_host->Stop();
  monitor.Unregister();
}

}  // namespace
}  // namespace korva::uihost_module
