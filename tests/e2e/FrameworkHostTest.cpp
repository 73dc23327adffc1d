// korva_framework end to end: each test runs the staged program from a copy
// of the stage in its own folder (tests/support/StagedFramework.h), with
// its own state and run folders, and reads what the processes print (the
// master's product processes write to the master's standard output).
//
// Every master start makes the IPC server's RSA keys, which is slow: each
// test starts one master and checks everything it can against it.
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/RuntimeFolders.h"
#include "support/ChildRun.h"
#include "support/FileFixtures.h"
#include "support/JsonText.h"
#include "support/PipedChild.h"
#include "support/ScopedEnv.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"

namespace {

// The exit code of a run that failed to start its role: -1 as a process
// exit status.
constexpr int kStartFailed = 255;

struct Finished {
  int exit_code = -1;
  std::string output;
};

// Runs the program to its end; its output holds standard output and error.
Finished RunToEnd(const std::vector<std::string>& argv) {
  ChildRun run(argv, std::nullopt, ChildRun::Stderr::kWithOutput);
  Finished finished;
  finished.output = run.Output();
  uint32_t code = 0;
  if (run.child() != nullptr && run.child()->GetExitCode(code)) {
    finished.exit_code = static_cast<int>(code);
  }
  return finished;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The log lines of `text` at error or warning level: none in a run where
// nothing is wrong.
std::vector<std::string> ProblemLines(const std::string& text) {
  std::vector<std::string> errors;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (Contains(line, "][Error]") || Contains(line, "][Warning]")) errors.push_back(line);
    start = end + 1;
  }
  return errors;
}

std::string OwnAccount() {
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

class FrameworkHostTest : public testing::Test {
 protected:
  // A product-less configuration: a master without modules and routes.
  void UseBareConfiguration(const std::string& service = R"({"name": "KorvaFramework"})") {
    stage_.Write("policy.json", R"({"service": )" + service + R"(,
        "ipc": {"conf_location": "ipc", "default_port": 48299, "default_port_range": 5000}})");
    stage_.Write("products/settings.json", "{}");
  }

  PipedChild& StartMaster(const std::vector<std::string>& words) {
    master_ = std::make_unique<PipedChild>(stage_.Command(words));
    EXPECT_TRUE(master_->started());
    return *master_;
  }

  // The line of the master's output (its product processes' included) that
  // contains `text`, waiting for it; empty when none came.
  std::string MasterSays(const std::string& text) { return master_->WaitForText(text); }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  std::unique_ptr<PipedChild> master_;
  // After the master: a test that fails leaves no process of the stage
  // behind to keep the master's output open.
  StagedFramework stage_{dir_.Sub("stage")};
};

TEST_F(FrameworkHostTest, TheExampleProductRunsAcrossMasterAndSlaveAndStopsInOrder) {
  PipedChild& master = StartMaster({"debug"});

  // The master loads the core library's settings manager and the example
  // product's module through GetClassObject and launches the product's
  // process with the host's own executable.
  ASSERT_NE(MasterSays("Module settings loaded successfully"), "") << master.Output();
  ASSERT_NE(MasterSays("Module responder loaded successfully"), "") << master.Output();
  ASSERT_NE(MasterSays("\" process example example1"), "") << master.Output();

  // The slave loads its module, connects, and its handshake raises
  // FRAMEWORK_EVT_PROCESS_CONNECTED at the master's module.
  ASSERT_NE(MasterSays("Module example1.pinger loaded successfully"), "") << master.Output();
  ASSERT_NE(MasterSays("[responder] process example1 connected"), "") << master.Output();

  // A synchronous command from the master's module to the slave's, answered.
  EXPECT_NE(MasterSays("[example1.pinger] EXAMPLE_CMD_HELLO from responder: hello from "
                       "responder"),
            "");
  EXPECT_NE(MasterSays("[responder] EXAMPLE_CMD_HELLO answered by example1: hello back from "
                       "example1.pinger"),
            "")
      << master.Output();
  // The slave's command routed to the master's module and back.
  EXPECT_NE(MasterSays("[responder] EXAMPLE_CMD_PING from example1.pinger: ping #1"), "");
  EXPECT_NE(MasterSays("[example1.pinger] EXAMPLE_CMD_PING answered: pong to ping #1"), "")
      << master.Output();
  // The slave logs under the product's folder, named after its process id.
  EXPECT_TRUE(std::filesystem::exists(stage_.Path("logs/example/example1_0.log")));

  // The command launcher ends once a module has answered it. The UI host
  // serves it; no ui process runs here, so the command fails, and says so.
  ScopedEnv session_user("KORVA_SESSION_USER", OwnAccount());
  const Finished cmd = RunToEnd(stage_.Command({"cmd", "ui"}));
  EXPECT_EQ(cmd.exit_code, 1) << cmd.output;
  EXPECT_TRUE(Contains(cmd.output, "Korva cmd launcher process exiting")) << cmd.output;
  EXPECT_TRUE(Contains(cmd.output, "korva_framework cmd ui: the master found no ui process of "
                                   "user"))
      << cmd.output;
  EXPECT_NE(MasterSays("UIHost unable to find ui process korva_ui_" + OwnAccount()), "");
  // A word it does not know is refused before anything is sent.
  const Finished unknown = RunToEnd(stage_.Command({"cmd", "show"}));
  EXPECT_EQ(unknown.exit_code, 1) << unknown.output;
  EXPECT_TRUE(Contains(unknown.output, "korva_framework cmd: unknown command")) << unknown.output;

  // A second copy of the slave process leaves the first one alone.
  const Finished second = RunToEnd(stage_.Command({"process", "example", "example1"}));
  EXPECT_EQ(second.exit_code, kStartFailed);
  EXPECT_TRUE(Contains(second.output, "Korva framework slave process is already running"))
      << second.output;
  EXPECT_TRUE(Contains(second.output, "Unable to start service, exiting"));

  // Ctrl-C: the master's modules stop and unload, the slave is told to exit
  // and does so in order, and the master ends with 0.
  const size_t before_stop = master.LineCount();
  ASSERT_EQ(kill(master.pid(), SIGINT), 0);
  EXPECT_EQ(master.WaitForExit(), 0) << master.Output();
  // The master's last line: once it is read, so are all its earlier ones
  // (the output is read on another thread, after the master has ended).
  ASSERT_NE(master.WaitForText("korva exits", before_stop), "") << master.Output();
  const size_t stop = master.FindText("Shutting down module responder", before_stop);
  const size_t unload = master.FindText("Unloading module responder", before_stop);
  const size_t exit_sent =
      master.FindText("write to module:example1 success, msgId KORVA_COMMAND_EXIT", before_stop);
  ASSERT_NE(stop, std::string::npos) << master.Output();
  ASSERT_NE(unload, std::string::npos);
  ASSERT_NE(exit_sent, std::string::npos);
  EXPECT_LT(stop, unload);
  EXPECT_LT(unload, exit_sent);
  // The slave's own stop, in its order: told, modules stopped, unloaded.
  EXPECT_NE(master.WaitForText("KoProcessSlave process msg(KORVA_COMMAND_EXIT)", before_stop), "");
  EXPECT_NE(master.WaitForText("[example1.pinger] stopped", before_stop), "");
  EXPECT_NE(master.WaitForText("[example1.pinger] unloaded", before_stop), "");
  EXPECT_NE(master.WaitForText("Korva slave process exiting", before_stop), "")
      << master.Output();
}

// The shipped configuration, less the AI-traffic module (its own tests run
// it; its default ports are shared), with the user interface: a start, a few
// rounds between master and slave, the main window asked for and a Ctrl-C,
// on a machine whose locale names no language, log no error or warning,
// the stop included.
TEST_F(FrameworkHostTest, AStartWithNothingWrongLogsNoErrorOrWarning) {
  stage_.CopyUserInterface();
  Json::Value policy = ParseJsonText(ReadFileBytes(stage_.Path("policy.json")));
  Json::Value modules(Json::arrayValue);
  for (const Json::Value& module : policy["modules"]) {
    if (module["id"] != "llmproxy") modules.append(module);
  }
  policy["modules"] = modules;
  stage_.Write("policy.json", policy.toStyledString());
  ScopedEnv lang("LANG", "C.UTF-8");
  ScopedEnv lc_all("LC_ALL", "");
  ScopedEnv lc_messages("LC_MESSAGES", "");
  ScopedEnv language("LANGUAGE", "");
  ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  ScopedEnv session_user("KORVA_SESSION_USER", OwnAccount());
  // The ui process renders with the stage's own font configuration.
  ScopedEnv fonts("FONTCONFIG_FILE", "");
  unsetenv("FONTCONFIG_FILE");

  PipedChild& master = StartMaster({"debug"});
  ASSERT_NE(MasterSays("[responder] process example1 connected"), "") << master.Output();
  ASSERT_NE(MasterSays("Client korva_ui_"), "") << master.Output();
  ASSERT_NE(MasterSays("[example1.pinger] EXAMPLE_CMD_PING answered: pong to ping #1"), "")
      << master.Output();
  const Finished cmd = RunToEnd(stage_.Command({"cmd", "ui"}));
  EXPECT_EQ(cmd.exit_code, 0) << cmd.output;
  EXPECT_TRUE(ProblemLines(cmd.output).empty()) << cmd.output;
  ASSERT_NE(MasterSays("UIHost sent CORE_EVT_LAUNCH_MAIN_UI"), "") << master.Output();
  ASSERT_NE(MasterSays("[example1.pinger] EXAMPLE_CMD_PING answered: pong to ping #2"), "")
      << master.Output();
  EXPECT_NE(MasterSays("[UIPlatformUtil] fonts from " + stage_.Path("fonts/fonts.conf")), "");

  const size_t before_stop = master.LineCount();
  const std::vector<std::string> problems = ProblemLines(master.Output());
  EXPECT_TRUE(problems.empty()) << problems.front() << "\n" << master.Output();
  // The stop: the slave and the ui leave as told, and the launcher that has
  // long gone is not written to.
  ASSERT_EQ(kill(master.pid(), SIGINT), 0);
  EXPECT_EQ(master.WaitForExit(), 0) << master.Output();
  ASSERT_NE(master.WaitForText("korva exits", before_stop), "") << master.Output();
  const std::vector<std::string> at_stop = ProblemLines(master.Output());
  EXPECT_TRUE(at_stop.empty()) << at_stop.front() << "\n" << master.Output();
}

// A slave whose single-instance lock file cannot be used (here a link in its
// place) says so rather than that it already runs, and the master logs its
// end at once.
TEST_F(FrameworkHostTest, ASlaveThatCannotTakeItsLockSaysWhyAndTheMasterNoticesItsEnd) {
  const std::string run = RuntimeFolders::EnsureRunDir();
  ASSERT_FALSE(run.empty());
  std::filesystem::create_directory(run + "/locks");
  std::filesystem::create_symlink(dir_.Sub("nowhere"),
                                  run + "/locks/KorvaFrameworkProcessMutexexample1.lock");
  PipedChild& master = StartMaster({"debug"});
  ASSERT_NE(MasterSays("Korva framework slave process cannot take its single-instance lock: "
                       "access denied (5)"),
            "")
      << master.Output();
  EXPECT_FALSE(Contains(master.Output(), "Korva framework slave process is already running"));
  ASSERT_NE(MasterSays("Process example1 of product example (pid "), "") << master.Output();
  EXPECT_NE(MasterSays(") exited with code 255"), "") << master.Output();

  ASSERT_EQ(kill(master.pid(), SIGINT), 0);
  EXPECT_EQ(master.WaitForExit(), 0) << master.Output();
}

TEST_F(FrameworkHostTest, TheUiProcessAndTheLauncherWithoutARouteForTheirCommand) {
  UseBareConfiguration();
  PipedChild& master = StartMaster({"debug"});

  // The ui process connects once the master serves.
  PipedChild ui(stage_.Command({"ui", "u1"}));
  ASSERT_NE(MasterSays("Client u1 connected"), "") << master.Output() << ui.Output();
  EXPECT_NE(MasterSays("FRAMEWORK_EVT_PROCESS_CONNECTED"), "");

  // Nothing serves FRAMEWORK_CMD_SHOW_UI: the master's answer (error code 4)
  // ends the launcher all the same, and the launcher says why it failed.
  ScopedEnv session_user("KORVA_SESSION_USER", OwnAccount());
  const Finished cmd = RunToEnd(stage_.Command({"cmd", "ui", "ignored"}));
  EXPECT_EQ(cmd.exit_code, 1) << cmd.output;
  EXPECT_TRUE(Contains(cmd.output, "korva_framework cmd ui: the master's policy routes "
                                   "FRAMEWORK_CMD_SHOW_UI to no module"))
      << cmd.output;
  EXPECT_TRUE(Contains(cmd.output, "KoProcessCmdLauncher process msg(FRAMEWORK_CMD_SHOW_UI)"))
      << cmd.output;
  EXPECT_TRUE(Contains(cmd.output, "type(3)")) << cmd.output;
  EXPECT_NE(MasterSays("Received command FRAMEWORK_CMD_SHOW_UI without target!"), "");

  // One ui process a machine.
  const Finished second = RunToEnd(stage_.Command({"ui", "u2"}));
  EXPECT_EQ(second.exit_code, kStartFailed);
  EXPECT_TRUE(Contains(second.output, "Korva framework ui process is already running"))
      << second.output;

  // The master's stop tells the ui process to exit, and it ends with 0.
  ASSERT_EQ(kill(master.pid(), SIGINT), 0);
  EXPECT_EQ(master.WaitForExit(), 0) << master.Output();
  EXPECT_EQ(ui.WaitForExit(), 0) << ui.Output();
  EXPECT_NE(ui.WaitForText("Korva ui process exiting"), "") << ui.Output();
}

TEST_F(FrameworkHostTest, TheServiceEndsWithItsLifetimeAndRunsOnce) {
  UseBareConfiguration(R"({"name": "KorvaFramework", "lifetime": 2})");
  // A system root without systemd: "install" writes no unit for this
  // machine's real systemd.
  std::filesystem::create_directories(dir_.Sub("root"));
  ScopedEnv root("KORVA_SYSTEM_ROOT", dir_.Sub("root"));

  const Finished install = RunToEnd(stage_.Command({"install"}));
  ASSERT_EQ(install.exit_code, 0) << install.output;
  EXPECT_TRUE(Contains(install.output, "korva exits"));

  {
    // As the service manager starts it.
    ScopedEnv service("KORVA_SERVICE_NAME", "KorvaFramework");
    StartMaster({});
  }
  ASSERT_NE(MasterSays("Create singleton success, singleton: "
                       "Global\\KorvaFrameworkProcessMutex"),
            "")
      << master_->Output();

  // A second master, from a console, finds the first one's mutex.
  const Finished second = RunToEnd(stage_.Command({}));
  EXPECT_EQ(second.exit_code, kStartFailed);
  EXPECT_TRUE(Contains(second.output, "Korva framework master process is already running"))
      << second.output;
  EXPECT_TRUE(Contains(second.output, "Unable to start service, exiting"));
  // So does a console run, before it writes anything of the master's.
  const Finished console = RunToEnd(stage_.Command({"debug"}));
  EXPECT_NE(console.exit_code, 0);
  const std::string folder = std::filesystem::path(stage_.Executable()).parent_path().string();
  EXPECT_TRUE(Contains(console.output, "a master already runs from " + folder + " (pid " +
                                           std::to_string(master_->pid()) + ")"))
      << console.output;
  EXPECT_FALSE(Contains(console.output, "Debugging service")) << console.output;

  // Two seconds after its start the service stops by itself.
  EXPECT_EQ(master_->WaitForExit(), 0) << master_->Output();
  EXPECT_NE(MasterSays("Service shutting down"), "");
  EXPECT_NE(MasterSays("Korva service exiting"), "") << master_->Output();
}

TEST_F(FrameworkHostTest, EveryRoleFailsWithoutPolicy) {
  std::filesystem::remove(stage_.Path("policy.json"));
  const std::vector<std::vector<std::string>> commands = {
      {},         {"debug"},   {"install"},   {"process", "example", "example1"},
      {"ui", "u"}, {"cmd", "ui"}, {"delete_user_cert", dir_.Sub("certs.json")}};
  for (const std::vector<std::string>& words : commands) {
    const Finished run = RunToEnd(stage_.Command(words));
    const std::string shown = words.empty() ? "(none)" : words[0];
    EXPECT_EQ(run.exit_code, kStartFailed) << shown << "\n" << run.output;
    EXPECT_TRUE(Contains(run.output, "Error loading from policy file")) << shown;
    EXPECT_TRUE(Contains(run.output, "korva init failed, exiting")) << shown;
  }
}

TEST_F(FrameworkHostTest, UnknownWordsAndUnsafeIds) {
  UseBareConfiguration();
  // An unknown word, and a role word without its arguments, are left to the
  // service words; then the run as the service fails from a console.
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"bogus"}, {"process", "example"}, {"Process"}}) {
    const Finished run = RunToEnd(stage_.Command(words));
    EXPECT_EQ(run.exit_code, kStartFailed) << words[0];
    EXPECT_TRUE(Contains(run.output, "Unknown parameter: " + words[0])) << run.output;
    EXPECT_TRUE(Contains(run.output, "Korva in running mode: 1")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Unable to start service, exiting")) << run.output;
  }

  // Ids that would reach other folders never become names.
  const Finished unsafe = RunToEnd(stage_.Command({"process", "../x", "1"}));
  EXPECT_EQ(unsafe.exit_code, kStartFailed);
  EXPECT_TRUE(Contains(unsafe.output, "Invalid product id(../x) or process id(1)"))
      << unsafe.output;
  EXPECT_FALSE(std::filesystem::exists(stage_.Path("x")));

  // The certificate clean-up is a one-shot word, whatever it finds to
  // remove: an empty list leaves only the device certificate to look for,
  // and a missing file nothing.
  WriteFileBytes(dir_.Sub("certs.json"), "{}");
  const Finished clean_up = RunToEnd(stage_.Command({"delete_user_cert", dir_.Sub("certs.json")}));
  EXPECT_EQ(clean_up.exit_code, 0) << clean_up.output;
  EXPECT_TRUE(Contains(clean_up.output, "[ModuleUninstaller] Delete device cert device id: "))
      << clean_up.output;
  EXPECT_TRUE(Contains(clean_up.output, "korva exits"));
  const Finished no_file = RunToEnd(stage_.Command({"delete_user_cert", dir_.Sub("no.json")}));
  EXPECT_EQ(no_file.exit_code, 0) << no_file.output;
  EXPECT_TRUE(Contains(no_file.output, "korva exits"));
}

}  // namespace
