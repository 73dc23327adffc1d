// The UI host of the core library end to end: the staged korva_framework
// runs it in the master as the shipped policy does, for the fixed session
// of root. The ui process it starts loads a recorder module
// (tests/fixtures/TestRecorderModule.cpp) as its ui record, which journals
// what the UI host sends it; a recorder in the master sends it a plug-in
// event.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ProcessInformation.h"
#include "security/account/AccountUtils.h"
#include "support/Eventually.h"
#include "support/FileFixtures.h"
#include "support/JsonText.h"
#include "support/LogindRecords.h"
#include "support/PipedChild.h"
#include "support/ProgramRun.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"

namespace {

// The pid at the end of a "... pid(<n>)" log line.
uint32_t PidIn(const std::string& line) {
  const size_t open = line.rfind("pid(");
  if (open == std::string::npos) return 0;
  return static_cast<uint32_t>(std::stoul(line.substr(open + 4)));
}

class CoreUIHostTest : public testing::Test {
 protected:
  CoreUIHostTest() {
    CopySignedFile(KORVA_TEST_RECORDER_MODULE, stage_.Path(RecorderFolder::kLibrary));
  }

  // The shipped policy with the UI host's `ui_id` naming the ui record's
  // recorder `uirec`, and the master's recorder `driver`: once the ui
  // process's recorder has reached it (TEST_CMD_GO), it sends an event to
  // the plug-in `settings_page` through the UI host. No product runs.
  void Configure() {
    Json::Value policy = ParseJsonText(ReadFileBytes(stage_.Path("policy.json")));
    for (Json::Value& module : policy["modules"]) {
      if (module["id"] == "uihost") module["policy"]["ui_id"] = "uirec";
    }
    Json::Value driver;
    driver["answer"] = ParseJsonText(R"({"error": 0, "data": "go"})");
    driver["on_command"]["TEST_CMD_GO"].append(
        ParseJsonText(R"({"event": "TEST_EVT_PLUGIN", "target": ".uihost.settings_page",
                          "data": "hi"})"));
    policy["modules"].append(recorders_.ModuleRecord("driver", driver));
    Json::Value ui;
    ui["on_start"].append(
        ParseJsonText(R"({"command": "TEST_CMD_GO", "data": "", "sync_ms": 5000,
                          "until_ok": true})"));
    policy["ui"] = recorders_.ModuleRecord("uirec", ui);
    policy["routing"]["commands"].append(
        ParseJsonText(R"({"command": "TEST_CMD_GO", "destination": "driver"})"));
    stage_.Write("policy.json", policy.toStyledString());
    std::filesystem::remove_all(stage_.Path("products/example"));
    stage_.Write("products/settings.json", R"({"load_order": [], "base": [], "active": []})");
  }

  // The ui process the master reports launched for `user` (in its lines from
  // `from` on), checked to run `korva_framework ui korva_ui_<user>` as that
  // user; null when none came.
  // Without a display a ui may end at once; the master starts it again, and
  // a later launch is looked at then.
  std::unique_ptr<ProcessInformation> LaunchedUi(const std::string& user, size_t from = 0) {
    const std::string launched =
        "Korva UI process launched successfully, processID(korva_ui_" + user + ") pid(";
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::string line = master_->WaitForText(launched, from);
      if (line.empty()) break;
      from = master_->LineCount();
      std::unique_ptr<ProcessInformation> ui = ProcessInformation::Open(PidIn(line));
      if (!ui) continue;
      const auto arguments = ui->Arguments();
      const std::optional<uid_t> uid = ui->EffectiveUid();
      if (!arguments || arguments->empty() || !uid) continue;  // it ended meanwhile
      EXPECT_EQ(*arguments,
                (std::vector<std::string>{stage_.Executable(), "ui", "korva_ui_" + user}));
      EXPECT_EQ(uid, std::optional<uid_t>(UidOf(user)));
      return ui;
    }
    ADD_FAILURE() << "no running ui of " << user << " was launched\n" << master_->Output();
    return nullptr;
  }

  // `command` in a mount namespace of its own whose logind session records
  // are the files of `sessions`: the master's session monitor and UI
  // launcher see those sessions and no others (no utmp either).
  static std::vector<std::string> WithSessions(const std::vector<std::string>& command,
                                               const std::string& sessions) {
    std::vector<std::string> argv{
        "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
        "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/sessions && "
        "mount --bind \"$0\" /run/systemd/sessions && exec \"$@\"",
        sessions};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }

  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  ScopedEnv session_user_{"KORVA_SESSION_USER", "root"};
  RecorderFolder recorders_{dir_};
  std::unique_ptr<PipedChild> master_;
  StagedFramework stage_{dir_.Sub("stage")};
};

TEST_F(CoreUIHostTest, TheMasterKeepsAUiProcessThatItsMessagesReach) {
  if (geteuid() != 0) GTEST_SKIP() << "the service's ui launch runs as root";
  if (AccountUtils::GetCurrentUserName() != "root") {
    GTEST_SKIP() << "a login session is active, so the fixed session of root is not used";
  }
  Configure();
  master_ = std::make_unique<PipedChild>(stage_.Command({"debug"}));
  ASSERT_TRUE(master_->started());

  // The master starts `korva_framework ui korva_ui_root` as root, directly.
  const std::unique_ptr<ProcessInformation> ui = LaunchedUi("root");
  ASSERT_TRUE(ui);
  const uint32_t ui_pid = ui->pid();

  // It connects, and the UI host records it as connected.
  ASSERT_NE(master_->WaitForText("Client korva_ui_root connected"), "") << master_->Output();
  ASSERT_NE(master_->WaitForText("UIHost received event FRAMEWORK_EVT_PROCESS_CONNECTED"), "");

  // A plug-in event reaches the ui process's UI module under the plug-in's
  // address.
  ASSERT_TRUE(recorders_.WaitForLine(
      "OnEvent korva_ui_root.uirec korva_ui_root.uirec.settings_page TEST_EVT_PLUGIN - 0 hi"))
      << recorders_.Dump() << master_->Output();
  EXPECT_NE(master_->WaitForText("UIHost forwarding event TEST_EVT_PLUGIN to "
                                 "korva_ui_root.uirec.settings_page"),
            "");

  // `korva_framework cmd ui` has the UI host show the session user's ui.
  const ProgramRun cmd = RunProgram(stage_.Command({"cmd", "ui"}));
  EXPECT_EQ(cmd.exit_code, 0) << cmd.output;
  ASSERT_TRUE(recorders_.WaitForLine(
      "OnEvent korva_ui_root.uirec korva_ui_root.uirec. CORE_EVT_LAUNCH_MAIN_UI - 0 -"))
      << recorders_.Dump() << master_->Output();
  EXPECT_NE(master_->WaitForText("UIHost sent CORE_EVT_LAUNCH_MAIN_UI to korva_ui_root.uirec."),
            "");

  // A ui process that goes is replaced, and the new one connects.
  const size_t before_kill = master_->LineCount();
  ASSERT_EQ(kill(static_cast<pid_t>(ui_pid), SIGKILL), 0);
  EXPECT_NE(
      master_->WaitForText("UIHost received event FRAMEWORK_EVT_PROCESS_DISCONNECTED", before_kill),
      "")
      << master_->Output();
  const std::unique_ptr<ProcessInformation> relaunched = LaunchedUi("root", before_kill);
  ASSERT_TRUE(relaunched);
  EXPECT_NE(relaunched->pid(), ui_pid);
  EXPECT_NE(master_->WaitForText("Client korva_ui_root connected", before_kill), "")
      << master_->Output();

  ASSERT_EQ(kill(master_->pid(), SIGINT), 0);
  EXPECT_EQ(master_->WaitForExit(), 0) << master_->Output();
  EXPECT_NE(master_->WaitForText("UILauncher WorkerThread stopped."), "");
}

// The master's own session monitor reports that nobody's session came to the
// front and daemon's went to the back: the UI host ends daemon's ui process
// and starts one as nobody.
TEST_F(CoreUIHostTest, ASessionSwitchReplacesTheUiWithTheNewUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "mount namespaces and ui processes of other users need root";
  // The ui processes of daemon and nobody run the staged program and reach
  // the master's folders; the run folder is entered by every account, as
  // root's /run/korva is (their own folders are made in it).
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir_.Sub("run").c_str(), 0755), 0);
  const std::string sessions = dir_.Sub("sessions");
  std::filesystem::create_directories(sessions);
  WriteFileBytes(sessions + "/2", LogindRecord("daemon", true));
  master_ = std::make_unique<PipedChild>(WithSessions(stage_.Command({"debug"}), sessions));
  ASSERT_TRUE(master_->started());

  ASSERT_TRUE(LaunchedUi("daemon"));
  // Switched once the launcher has seen a ui of daemon's run past its start.
  // It never connects (daemon is not in the program group, so the IPC client
  // key is not its to read). One that ended on its own before that has been
  // started again by then, and the line names the one that runs.
  const std::string running = master_->WaitForText(
      "UI process is running no need to launch, process id korva_ui_daemon, ui pid:");
  ASSERT_NE(running, "") << master_->Output();
  const uint32_t daemon_ui =
      static_cast<uint32_t>(std::stoul(running.substr(running.rfind("ui pid:") + 7)));
  const std::unique_ptr<ProcessInformation> daemon = ProcessInformation::Open(daemon_ui);
  ASSERT_TRUE(daemon) << running;

  const size_t before_switch = master_->LineCount();
  WriteFileBytes(sessions + "/2", LogindRecord("daemon", false));
  WriteFileBytes(sessions + "/3", LogindRecord("nobody", true));
  EXPECT_NE(master_->WaitForText("UIHost received event CORE_EVT_COMMON_SYSTEM_EVENTS",
                                 before_switch),
            "")
      << master_->Output();
  EXPECT_NE(master_->WaitForText("kill old UI(" + std::to_string(daemon_ui) + ").", before_switch),
            "")
      << master_->Output();
  const std::unique_ptr<ProcessInformation> nobody = LaunchedUi("nobody", before_switch);
  ASSERT_TRUE(nobody);
  EXPECT_EQ(UidOf("nobody"), 65534u);
  EXPECT_TRUE(Eventually([&] {
    const std::optional<ProcessInformation::Stat> stat = daemon->ReadStat();
    return !stat || stat->state == 'Z';
  })) << "daemon's ui still runs";

  ASSERT_EQ(kill(master_->pid(), SIGINT), 0);
  EXPECT_EQ(master_->WaitForExit(), 0) << master_->Output();
}

}  // namespace
