#include "platform/ServiceTable.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "platform/SystemdUnit.h"
#include "support/FileFixtures.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

class ServiceTableTest : public ::testing::Test {
 protected:
  ServiceTableTest() {
    places_.state_dir = tmp_.Sub("state");
    places_.run_dir = tmp_.Sub("run");
    places_.systemd_dir = tmp_.Sub("run-systemd-system");
    places_.unit_dir = tmp_.Sub("units");
    mkdir(places_.run_dir.c_str(), 0700);
    mkdir(places_.unit_dir.c_str(), 0755);
  }

  std::unique_ptr<ServiceTable> Open() {
    auto table = ServiceTable::Open(places_);
    EXPECT_NE(table, nullptr);
    return table;
  }

  static ServiceStatusProcess Query(ServiceTable& table, const std::string& name) {
    ServiceStatusProcess status;
    EXPECT_EQ(table.Query(name, status), ERROR_SUCCESS);
    return status;
  }

  // Waits (up to 20 s) until the service is recorded as stopped.
  static bool WaitStopped(ServiceTable& table, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    ServiceStatusProcess status;
    while (table.Query(name, status) == ERROR_SUCCESS &&
           status.current_state != SERVICE_STOPPED) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  TempDir tmp_;
  ServiceTable::Places places_;
};

TEST_F(ServiceTableTest, RecordsLiveFromCreateToDeleteUnderCaseInsensitiveNames) {
  auto table = Open();
  EXPECT_EQ(PermissionsOf(tmp_.Sub("state/services")), 0700);
  EXPECT_EQ(table->Find("Korva"), ERROR_SERVICE_DOES_NOT_EXIST);
  ASSERT_EQ(table->Create("Korva", "\"/opt/my korva/korva\" 100%\nx"), ERROR_SUCCESS);
  EXPECT_EQ(table->Find("KORVA"), ERROR_SUCCESS);
  EXPECT_EQ(table->Create("korva", "/bin/true"), ERROR_SERVICE_EXISTS);

  ServiceStatusProcess status = Query(*table, "korva");
  EXPECT_EQ(status.service_type, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(status.current_state, SERVICE_STOPPED);
  EXPECT_EQ(status.process_id, 0u);
  EXPECT_EQ(table->ControlSocketPath("KoRvA"), tmp_.Sub("run/service-korva.sock"));

  ServiceStatus ignored;
  EXPECT_EQ(table->Control("Korva", SERVICE_CONTROL_STOP, ignored), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(table->Control("Korva", 2, ignored), ERROR_INVALID_PARAMETER);

  EXPECT_EQ(table->Delete("Korva"), ERROR_SUCCESS);
  EXPECT_EQ(table->Find("Korva"), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(table->Delete("Korva"), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceTableTest, EnumerationListsEveryReadableRecordByName) {
  auto table = Open();
  std::vector<ServiceConfig> services;
  EXPECT_EQ(table->Enumerate(services), ERROR_SUCCESS);
  EXPECT_TRUE(services.empty());

  ASSERT_EQ(table->Create("Beta", "C:\\b.exe -k x"), ERROR_SUCCESS);
  ASSERT_EQ(table->Create("alpha", "\"/opt/a a/a\" 100%"), ERROR_SUCCESS);
  WriteFileBytes(tmp_.Sub("state/services/broken.service"), "name=\n");
  services = {{"kept", ""}};
  EXPECT_EQ(table->Enumerate(services), ERROR_SUCCESS);
  ASSERT_EQ(services.size(), 3u);
  EXPECT_EQ(services[1].name, "alpha");
  EXPECT_EQ(services[1].binary_path, "\"/opt/a a/a\" 100%");
  EXPECT_EQ(services[2].name, "Beta");
  EXPECT_EQ(services[2].binary_path, "C:\\b.exe -k x");

  std::filesystem::remove_all(tmp_.Sub("state/services"));
  EXPECT_EQ(table->Enumerate(services), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(services.size(), 3u);
}

TEST_F(ServiceTableTest, NamesThatCannotBeServicesAreRefused) {
  auto table = Open();
  for (const std::string& name :
       {std::string(), std::string("a/b"), std::string("a\\b"), std::string("a\nb"),
        std::string(257, 'k')}) {
    EXPECT_FALSE(ServiceTable::IsValidName(name)) << name;
    EXPECT_EQ(table->Create(name, "/bin/true"), ERROR_INVALID_NAME) << name;
  }
  EXPECT_TRUE(ServiceTable::IsValidName("Korva Agent"));
}

TEST_F(ServiceTableTest, ATableOthersCouldWriteIsNotOpened) {
  ASSERT_NE(Open(), nullptr);
  ASSERT_EQ(chmod(tmp_.Sub("state/services").c_str(), 0777), 0);
  EXPECT_EQ(ServiceTable::Open(places_), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ServiceTableTest, AProcessThatEndsWithoutReportingLeavesTheServiceStoppedAsAborted) {
  auto table = Open();
  ASSERT_EQ(table->Create("Quick", std::string(KORVA_TEST_CHILD) + " exit 0"), ERROR_SUCCESS);
  ASSERT_EQ(table->Start("Quick"), ERROR_SUCCESS);
  ASSERT_TRUE(WaitStopped(*table, "Quick"));
  ServiceStatusProcess status = Query(*table, "Quick");
  EXPECT_EQ(status.win32_exit_code, ERROR_PROCESS_ABORTED);
  EXPECT_EQ(status.process_id, 0u);

  ASSERT_EQ(table->Create("Missing", tmp_.Sub("no-such-program")), ERROR_SUCCESS);
  EXPECT_EQ(table->Start("Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Query(*table, "Missing").current_state, SERVICE_STOPPED);
}

// A service started without systemd gets a clean environment, with the
// product's settings of its starter among it.
TEST_F(ServiceTableTest, AStartedServiceGetsTheStartersProductSettings) {
  const std::string script = tmp_.Sub("print-env");
  WriteFileBytes(script, "#!/bin/sh\nenv > " + tmp_.Sub("env.txt") + "\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  ScopedEnv product("KORVA_PROBE_SETTING", "on");
  ScopedEnv other("UNRELATED_PROBE_SETTING", "x");
  ScopedEnv folder("KORVA_STATE_DIR", "/not/the/table/s");
  auto table = Open();
  ASSERT_EQ(table->Create("Env", script), ERROR_SUCCESS);
  ASSERT_EQ(table->Start("Env"), ERROR_SUCCESS);
  ASSERT_TRUE(WaitStopped(*table, "Env"));
  const std::string env = ReadFileBytes(tmp_.Sub("env.txt"));
  EXPECT_NE(env.find("KORVA_PROBE_SETTING=on\n"), std::string::npos) << env;
  EXPECT_NE(env.find("KORVA_STATE_DIR=" + places_.state_dir + "\n"), std::string::npos) << env;
  EXPECT_EQ(env.find("/not/the/table/s"), std::string::npos) << env;
  EXPECT_EQ(env.find("UNRELATED_PROBE_SETTING"), std::string::npos) << env;
}

TEST_F(ServiceTableTest, ARunningServiceIsDeletedOnceItsProcessEnds) {
  auto table = Open();
  ASSERT_EQ(table->Create("Sleeper", "/bin/sleep 60"), ERROR_SUCCESS);
  ASSERT_EQ(table->Start("Sleeper"), ERROR_SUCCESS);
  ServiceStatusProcess status = Query(*table, "Sleeper");
  EXPECT_EQ(status.current_state, SERVICE_START_PENDING);
  const pid_t pid = static_cast<pid_t>(status.process_id);
  ASSERT_GT(pid, 0);
  struct Ender {
    pid_t pid;
    ~Ender() { kill(pid, SIGKILL); }
  } ender{pid};
  EXPECT_EQ(table->Start("Sleeper"), ERROR_SERVICE_ALREADY_RUNNING);
  // Only the process it started reports for the service.
  EXPECT_EQ(table->SetStatus("Sleeper", status), ERROR_INVALID_HANDLE);

  EXPECT_EQ(table->Delete("Sleeper"), ERROR_SUCCESS);
  EXPECT_EQ(table->Find("Sleeper"), ERROR_SUCCESS);
  EXPECT_EQ(table->Delete("Sleeper"), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(table->Create("Sleeper", "/bin/true"), ERROR_SERVICE_MARKED_FOR_DELETE);

  ASSERT_EQ(kill(pid, SIGKILL), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (table->Query("Sleeper", status) == ERROR_SUCCESS &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(table->Find("Sleeper"), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceTableTest, TheAttachedProcessReportsAndStoppedClearsIt) {
  auto table = Open();
  ASSERT_EQ(table->Create("Self", "/bin/true"), ERROR_SUCCESS);
  ASSERT_EQ(table->Attach("Self"), ERROR_SUCCESS);
  EXPECT_EQ(table->Attach("Self"), ERROR_SUCCESS);
  EXPECT_EQ(Query(*table, "Self").process_id, static_cast<uint32_t>(getpid()));

  ServiceStatus running;
  running.service_type = SERVICE_WIN32_OWN_PROCESS;
  running.current_state = SERVICE_RUNNING;
  running.controls_accepted = SERVICE_ACCEPT_SESSIONCHANGE;
  running.wait_hint = 15000;
  ASSERT_EQ(table->SetStatus("Self", running), ERROR_SUCCESS);
  ServiceStatus ignored;
  EXPECT_EQ(table->Control("Self", SERVICE_CONTROL_STOP, ignored), ERROR_INVALID_SERVICE_CONTROL);
  // Nothing listens on the control socket.
  EXPECT_EQ(table->Control("Self", 128, ignored), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

  ServiceStatus stopped = running;
  stopped.current_state = SERVICE_STOPPED;
  ASSERT_EQ(table->SetStatus("Self", stopped), ERROR_SUCCESS);
  ServiceStatusProcess now = Query(*table, "Self");
  EXPECT_EQ(now.current_state, SERVICE_STOPPED);
  EXPECT_EQ(now.process_id, 0u);
  EXPECT_EQ(table->SetStatus("Self", running), ERROR_INVALID_HANDLE);
}

TEST_F(ServiceTableTest, UnderSystemdCreateWritesAnEnabledUnitAndDeleteRemovesIt) {
  const std::string unit = places_.unit_dir + "/Korva\\x20Agent.service";
  const std::string link = places_.unit_dir + "/multi-user.target.wants/Korva\\x20Agent.service";
  auto table = Open();
  // Without systemd the table alone holds the service.
  ASSERT_EQ(table->Create("Korva Agent", "/opt/korva/korva_framework"), ERROR_SUCCESS);
  struct stat st;
  EXPECT_NE(lstat(unit.c_str(), &st), 0);
  ASSERT_EQ(table->Delete("Korva Agent"), ERROR_SUCCESS);

  ASSERT_EQ(mkdir(places_.systemd_dir.c_str(), 0755), 0);
  ASSERT_EQ(table->Create("Korva Agent", "\"/opt/my korva/korva_framework\""), ERROR_SUCCESS);
  const std::string text = ReadFileBytes(unit);
  EXPECT_NE(text.find("ExecStart=\"/opt/my korva/korva_framework\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Environment=\"KORVA_SERVICE_NAME=Korva Agent\" \"KORVA_STATE_DIR=" +
                      places_.state_dir + "\" \"KORVA_RUN_DIR=" + places_.run_dir + "\""),
            std::string::npos)
      << text;
  EXPECT_EQ(lstat(link.c_str(), &st), 0);

  ASSERT_EQ(table->Delete("Korva Agent"), ERROR_SUCCESS);
  EXPECT_NE(lstat(unit.c_str(), &st), 0);
  EXPECT_NE(lstat(link.c_str(), &st), 0);

  // A unit of the name that is not the table's is left alone.
  WriteFileBytes(unit, "someone else's\n");
  EXPECT_EQ(table->Create("Korva Agent", "/opt/korva/korva_framework"), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(table->Find("Korva Agent"), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(ReadFileBytes(unit), "someone else's\n");
}

TEST_F(ServiceTableTest, ARecordIsTakenOnlyForItsOwnNameAndUnit) {
  auto table = Open();
  ASSERT_EQ(table->Create("victim", "/opt/v"), ERROR_SUCCESS);
  ASSERT_EQ(table->Create("evil", "/opt/e"), ERROR_SUCCESS);
  const std::string records = tmp_.Sub("state/services/");
  const std::string victim = ReadFileBytes(records + "victim.service");

  // Another service's record under a name of its own.
  WriteFileBytes(records + "other.service", victim);
  ServiceStatusProcess status;
  EXPECT_EQ(table->Query("other", status), ERROR_INVALID_DATA);
  EXPECT_EQ(table->Delete("other"), ERROR_INVALID_DATA);
  EXPECT_EQ(ReadFileBytes(records + "victim.service"), victim);

  // A unit that leads out of the unit folder.
  std::string evil = ReadFileBytes(records + "evil.service");
  const size_t unit = evil.find("unit=");
  ASSERT_NE(unit, std::string::npos);
  evil.replace(unit, evil.find('\n', unit) - unit, "unit=../outside.service");
  WriteFileBytes(records + "evil.service", evil);
  WriteFileBytes(tmp_.Sub("outside.service"), "keep");
  EXPECT_EQ(table->Delete("evil"), ERROR_INVALID_DATA);
  EXPECT_EQ(ReadFileBytes(tmp_.Sub("outside.service")), "keep");

  std::vector<ServiceConfig> services;
  EXPECT_EQ(table->Enumerate(services), ERROR_SUCCESS);
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].name, "victim");
}

}  // namespace
