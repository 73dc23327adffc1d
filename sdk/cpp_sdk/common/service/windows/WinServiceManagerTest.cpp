#include "common/service/windows/WinServiceManager.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/LastError.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TestServiceSandbox.h"

namespace fs = std::filesystem;

namespace {

using korva::sdk::ServiceWaitClock;
using korva::sdk::WinServiceManager;

constexpr const char* kName = TestServiceSandbox::kServiceName;

// A clock that never sleeps for real: the tick count moves on by each sleep,
// and `on_sleep` runs in its place.
struct FakeClock {
  std::shared_ptr<uint32_t> now = std::make_shared<uint32_t>(0);
  std::shared_ptr<std::vector<uint32_t>> sleeps = std::make_shared<std::vector<uint32_t>>();

  ServiceWaitClock Make(std::function<void(size_t)> on_sleep) const {
    return ServiceWaitClock{[now = now] { return *now; },
                            [now = now, sleeps = sleeps, on_sleep](uint32_t ms) {
                              *now += ms;
                              sleeps->push_back(ms);
                              on_sleep(sleeps->size());
                            }};
  }
};

// A clock for waits on a real service: each sleep lasts only until the
// service `name` has left its pending state (at most ten seconds), while the
// tick count moves on by the whole time asked for.
ServiceWaitClock FollowingClock(const std::string& name = kName) {
  auto now = std::make_shared<uint32_t>(0);
  return ServiceWaitClock{[now] { return *now; }, [now, name](uint32_t ms) {
                            *now += ms;
                            auto table = ServiceTable::Open();
                            const auto deadline =
                                std::chrono::steady_clock::now() + std::chrono::seconds(10);
                            ServiceStatusProcess status;
                            while (table && table->Query(name, status) == ERROR_SUCCESS &&
                                   (status.current_state == SERVICE_START_PENDING ||
                                    status.current_state == SERVICE_STOP_PENDING) &&
                                   std::chrono::steady_clock::now() < deadline) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(10));
                            }
                          }};
}

// A service record that this test process reports for, as a service would.
class ReportedService {
 public:
  ReportedService() : table_(ServiceTable::Open()) {
    EXPECT_EQ(table_->Create(kName, "/bin/true"), ERROR_SUCCESS);
    EXPECT_EQ(table_->Attach(kName), ERROR_SUCCESS);
  }
  void Report(uint32_t state, uint32_t wait_hint, uint32_t check_point) {
    ServiceStatus status;
    status.service_type = SERVICE_WIN32_OWN_PROCESS;
    status.current_state = state;
    status.wait_hint = wait_hint;
    status.check_point = check_point;
    ASSERT_EQ(table_->SetStatus(kName, status), ERROR_SUCCESS);
  }

 private:
  std::unique_ptr<ServiceTable> table_;
};

// Runs the test service program with `word` and returns its exit code.
uint32_t RunProgram(const std::string& word) {
  LaunchSpec spec;
  spec.program = KORVA_TEST_SERVICE;
  spec.argv = {KORVA_TEST_SERVICE, word};
  spec.env = ChildProcess::CallerEnvironment();
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(spec);
  uint32_t code = 255;
  if (!child || child->Wait(60000) != WAIT_OBJECT_0 || !child->GetExitCode(code)) return 255;
  return code;
}

// Writes a logind session record whole, as logind does, so that the
// service never reads half of one.
void WriteSession(const TestServiceSandbox& sandbox, const std::string& id, bool active) {
  const std::string dir = sandbox.Root("run/systemd/sessions/");
  fs::create_directories(dir);
  WriteFileBytes(dir + id + ".new",
                 std::string("UID=1000\nUSER=someone\nCLASS=user\nSEAT=seat0\n") +
                     (active ? "ACTIVE=1\nSTATE=active\n" : "ACTIVE=0\nSTATE=online\n"));
  fs::rename(dir + id + ".new", dir + id);
}

TEST(WinServiceManagerTest, PollsATenthOfTheWaitHintBetweenOneAndTenSeconds) {
  struct Case {
    uint32_t wait_hint;
    uint32_t sleep;
  };
  for (const Case& c : {Case{25000, 2500}, Case{3000, 1000}, Case{200000, 10000},
                        Case{10000, 1000}, Case{99999, 9999}}) {
    TestServiceSandbox sandbox;
    ReportedService service;
    service.Report(SERVICE_STOP_PENDING, c.wait_hint, 0);
    FakeClock clock;
    WinServiceManager manager(clock.Make([&service](size_t count) {
                                if (count == 3) service.Report(SERVICE_STOPPED, 0, 0);
                              }),
                              ServiceTable::DefaultPlaces());
    ASSERT_EQ(manager.OpenSCM(kName), 0);
    ServiceStatusProcess status;
    status.current_state = SERVICE_STOP_PENDING;
    status.wait_hint = c.wait_hint;
    uint32_t bytes = 0;
    EXPECT_EQ(manager.WaitServiceStatus(status, bytes, SERVICE_STOP_PENDING), 0);
    EXPECT_EQ(status.current_state, SERVICE_STOPPED);
    EXPECT_EQ(*clock.sleeps, (std::vector<uint32_t>{c.sleep, c.sleep, c.sleep})) << c.wait_hint;
    manager.CloseHandles();
  }
}

TEST(WinServiceManagerTest, AWaitWithoutCheckPointProgressTimesOutAsAFailure) {
  struct Case {
    uint32_t wait_hint;
    uint32_t progressing_polls;  // polls that find the check point moved on
    size_t sleeps;
    bool logged;
  };
  // 3000 ms: the fourth poll finds 4000 ms without progress; progress
  // restarts the count; a wait hint of 0 is exceeded at the first poll.
  for (const Case& c : {Case{3000, 0, 4, true}, Case{3000, 5, 9, true}, Case{0, 0, 1, false}}) {
    TestServiceSandbox sandbox;
    ReportedService service;
    service.Report(SERVICE_START_PENDING, c.wait_hint, 0);
    FakeClock clock;
    WinServiceManager manager(clock.Make([&](size_t count) {
                                if (count <= c.progressing_polls) {
                                  service.Report(SERVICE_START_PENDING, c.wait_hint,
                                                 static_cast<uint32_t>(count));
                                }
                              }),
                              ServiceTable::DefaultPlaces());
    ASSERT_EQ(manager.OpenSCM(kName), 0);
    ServiceStatusProcess status;
    status.current_state = SERVICE_START_PENDING;
    status.wait_hint = c.wait_hint;
    uint32_t bytes = 0;
    LogCapture log;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(manager.WaitServiceStatus(status, bytes, SERVICE_START_PENDING),
              static_cast<int32_t>(ERROR_SERVICE_REQUEST_TIMEOUT));
    EXPECT_EQ(clock.sleeps->size(), c.sleeps) << c.wait_hint << " " << c.progressing_polls;
    EXPECT_EQ(log.Has(KORVA_LOG_ERROR,
                      "WaitServiceStatus timed out, waitHint: " + std::to_string(c.wait_hint)),
              c.logged)
        << log.Dump();
    manager.CloseHandles();
  }
}

TEST(WinServiceManagerTest, InstallStartQueryStopAndDeleteARealService) {
  TestServiceSandbox sandbox;
  WinServiceManager manager(FollowingClock(), ServiceTable::DefaultPlaces());
  LogCapture log;
  ASSERT_EQ(manager.Install(kName, KORVA_TEST_SERVICE), 0);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO,
                      std::string("SvcInstall :") + kName + ",path: " + KORVA_TEST_SERVICE));
  uint32_t state = 0;
  ASSERT_EQ(manager.CheckStatus(kName, state), 0);
  EXPECT_EQ(state, SERVICE_STOPPED);
  EXPECT_EQ(manager.GetPid(kName), 0u);

  ASSERT_EQ(manager.Start(kName), 0) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, std::string("Service started successfully:") + kName));
  ASSERT_EQ(manager.CheckStatus(kName, state), 0);
  EXPECT_EQ(state, SERVICE_RUNNING);
  const pid_t pid = static_cast<pid_t>(manager.GetPid(kName));
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(TestServiceSandbox::IsServiceProcess(pid));
  ASSERT_TRUE(TestServiceSandbox::WaitFor([&] { return sandbox.CountEvents("start") == 1; }));
  EXPECT_EQ(sandbox.Events()[0], "start " + std::to_string(pid));

  // Starting a running service does nothing.
  log.Clear();
  EXPECT_EQ(manager.Start(kName), 0);
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_INFO, "Service started successfully"));
  EXPECT_EQ(manager.GetPid(kName), static_cast<uint32_t>(pid));

  ASSERT_EQ(manager.Stop(kName), 0) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, std::string("Service stopped successfully: ") + kName));
  ASSERT_EQ(manager.CheckStatus(kName, state), 0);
  EXPECT_EQ(state, SERVICE_STOPPED);
  EXPECT_EQ(manager.GetPid(kName), 0u);
  EXPECT_EQ(sandbox.Events(), (std::vector<std::string>{"start " + std::to_string(pid),
                                                        "stop " + std::to_string(pid)}));
  EXPECT_TRUE(TestServiceSandbox::WaitGone(pid));

  EXPECT_EQ(manager.Stop(kName), 0);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, std::string("Service ") + kName + " is already stopped."));

  EXPECT_EQ(manager.Delete(kName), 0);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, std::string("Service delete successfully:") + kName));
  EXPECT_EQ(manager.CheckStatus(kName, state),
            static_cast<int32_t>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(manager.Delete(kName), static_cast<int32_t>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST(WinServiceManagerTest, OnlyTheProtectedStopOrSystemShutdownStopsTheService) {
  TestServiceSandbox sandbox;
  WinServiceManager manager(FollowingClock(), ServiceTable::DefaultPlaces());
  ASSERT_EQ(manager.Install(kName, KORVA_TEST_SERVICE), 0);
  ASSERT_EQ(manager.Start(kName), 0);
  const pid_t pid = static_cast<pid_t>(manager.GetPid(kName));
  ASSERT_GT(pid, 0);

  auto table = ServiceTable::Open();
  ServiceStatus status;
  EXPECT_EQ(table->Control(kName, SERVICE_CONTROL_STOP, status), ERROR_SUCCESS);
  EXPECT_EQ(table->Control(kName, SERVICE_CONTROL_INTERROGATE, status), ERROR_SUCCESS);
  EXPECT_EQ(status.current_state, SERVICE_RUNNING);
  EXPECT_EQ(manager.GetPid(kName), static_cast<uint32_t>(pid));

  // SIGTERM is the system shutting down: the service stops in order.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(TestServiceSandbox::WaitGone(pid));
  uint32_t state = 0;
  ASSERT_EQ(manager.CheckStatus(kName, state), 0);
  EXPECT_EQ(state, SERVICE_STOPPED);
  EXPECT_EQ(sandbox.CountEvents("stop"), 1u);
  ServiceStatusProcess final_status;
  ASSERT_EQ(table->Query(kName, final_status), ERROR_SUCCESS);
  EXPECT_EQ(final_status.win32_exit_code, 0u);
}

// The service reports RUNNING before its work starts; when the start entry
// point then fails it stops without running the stop entry point.
TEST(WinServiceManagerTest, AFailedStartEntryPointStopsTheService) {
  TestServiceSandbox sandbox;
  WriteFileBytes(sandbox.StateFile("test-service-fail"), "");
  WinServiceManager manager(FollowingClock(), ServiceTable::DefaultPlaces());
  ASSERT_EQ(manager.Install(kName, KORVA_TEST_SERVICE), 0);
  manager.Start(kName);
  auto table = ServiceTable::Open();
  ServiceStatusProcess status;
  ASSERT_TRUE(TestServiceSandbox::WaitFor([&] {
    return table->Query(kName, status) == ERROR_SUCCESS &&
           status.current_state == SERVICE_STOPPED;
  }));
  EXPECT_EQ(status.win32_exit_code, 0u);
  EXPECT_EQ(sandbox.CountEvents("start"), 1u);
  EXPECT_EQ(sandbox.CountEvents("stop"), 0u);
}

// A program that never runs as the service ends without reporting; Start
// says so with a code even where no last error was set.
TEST(WinServiceManagerTest, AServiceThatNeverRunsIsAFailedStart) {
  TestServiceSandbox sandbox;
  // The test program serves under its own name only.
  WinServiceManager manager(FollowingClock("Mismatched"), ServiceTable::DefaultPlaces());
  ASSERT_EQ(manager.Install("Mismatched", KORVA_TEST_SERVICE), 0);
  LogCapture log;
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(manager.Start("Mismatched"), static_cast<int32_t>(ERROR_PROCESS_ABORTED));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Service not started:Mismatched")) << log.Dump();
}

TEST(WinServiceManagerTest, OnlyWatchedSessionChangesReachTheRunningService) {
  TestServiceSandbox sandbox;
  WriteSession(sandbox, "5", true);
  WinServiceManager manager(FollowingClock(), ServiceTable::DefaultPlaces());
  ASSERT_EQ(manager.Install(kName, KORVA_TEST_SERVICE), 0);
  ASSERT_EQ(manager.Start(kName), 0);

  // A console disconnect is not watched; the connect and logon of a new
  // session are, and come after it.
  WriteSession(sandbox, "5", false);
  WriteSession(sandbox, "6", true);
  ASSERT_TRUE(TestServiceSandbox::WaitFor([&] { return sandbox.CountEvents("session") >= 2; }));
  ASSERT_EQ(manager.Stop(kName), 0);
  EXPECT_EQ(sandbox.CountEvents("session"), 2u);
}

TEST(WinServiceManagerTest, TheProgramsCommandWordsDriveTheService) {
  TestServiceSandbox sandbox;
  // The service the "start" word launches outlives that program; it comes
  // to this process to be reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto table = ServiceTable::Open();
  ServiceStatusProcess status;

  ASSERT_EQ(RunProgram("install"), 0u);
  ASSERT_EQ(table->Query(kName, status), ERROR_SUCCESS);
  EXPECT_EQ(status.current_state, SERVICE_STOPPED);

  ASSERT_EQ(RunProgram("start"), 0u);
  ASSERT_EQ(table->Query(kName, status), ERROR_SUCCESS);
  EXPECT_EQ(status.current_state, SERVICE_RUNNING);
  const pid_t pid = static_cast<pid_t>(status.process_id);
  EXPECT_TRUE(TestServiceSandbox::IsServiceProcess(pid));

  ASSERT_EQ(RunProgram("stop"), 0u);
  ASSERT_EQ(table->Query(kName, status), ERROR_SUCCESS);
  EXPECT_EQ(status.current_state, SERVICE_STOPPED);
  EXPECT_EQ(status.process_id, 0u);
  EXPECT_TRUE(TestServiceSandbox::WaitGone(pid));

  EXPECT_EQ(RunProgram("enable"), 1u);
  EXPECT_EQ(RunProgram("delete"), 0u);
  EXPECT_EQ(table->Find(kName), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST(WinServiceManagerTest, OperationsOfOtherPlatformsReportNotImplemented) {
  TestServiceSandbox sandbox;
  WinServiceManager manager;
  LogCapture log;
  EXPECT_EQ(manager.Enable(kName), -1);
  EXPECT_EQ(manager.Disable(kName), -1);
  EXPECT_EQ(manager.Load(kName), -1);
  EXPECT_EQ(manager.Unload(kName), -1);
  for (const char* what : {"Enable", "Disable", "Load", "Unload"}) {
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, std::string(what) +
                                             " service is not implemented for Windows because "
                                             "it's not yet required"));
  }
  struct stat st;
  EXPECT_NE(stat(sandbox.StateFile("services").c_str(), &st), 0);
}

}  // namespace
