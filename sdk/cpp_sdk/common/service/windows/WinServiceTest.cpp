#include "common/service/windows/WinService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/service/IServiceManager.h"
#include "platform/LastError.h"
#include "platform/SessionChangeMonitor.h"
#include "support/LogCapture.h"
#include "support/TestServiceSandbox.h"

namespace {

using korva::sdk::WinService;

constexpr const char* kName = TestServiceSandbox::kServiceName;

TEST(WinServiceTest, OnlyWatchedSessionChangesReachTheHandler) {
  struct Case {
    bool has_handler;
    bool filter;
    uint32_t event;
    bool reaches;
  };
  const Case cases[] = {
      {true, true, WTS_CONSOLE_CONNECT, true},   {true, true, WTS_REMOTE_CONNECT, true},
      {true, true, WTS_SESSION_LOGON, true},     {true, true, WTS_SESSION_UNLOCK, true},
      {true, true, WTS_SESSION_LOCK, false},     {true, true, WTS_SESSION_LOGOFF, false},
      {true, true, WTS_CONSOLE_DISCONNECT, false}, {true, false, WTS_SESSION_LOCK, true},
      {false, true, WTS_SESSION_LOGON, false},
  };
  for (const Case& c : cases) {
    WinService service(kName, "");
    int calls = 0;
    if (c.has_handler) service.SetSessionChangeHandler([&calls] { ++calls; }, c.filter);
    LogCapture log;
    WtsSessionNotification notification;
    EXPECT_EQ(WinService::HandlerEx(SERVICE_CONTROL_SESSIONCHANGE, c.event, &notification,
                                    nullptr),
              0u);
    EXPECT_EQ(calls, c.reaches ? 1 : 0) << c.event;
    EXPECT_EQ(log.Has(KORVA_LOG_INFO, "WinService session changed:" + std::to_string(c.event)),
              c.reaches)
        << log.Dump();
  }
}

TEST(WinServiceTest, SystemShutdownAndTheProtectedStopStopTheService) {
  for (uint32_t control : {SERVICE_CONTROL_SHUTDOWN, korva::sdk::kServiceControlProtectedStop}) {
    WinService service(kName, "");
    LogCapture log;
    EXPECT_EQ(WinService::HandlerEx(control, 0, nullptr, nullptr), 0u);
    service.WaitforShutdown();  // returns: the signal is raised
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "WinService shutting down"));
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Service shutting down"));
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "WinService shutting down end"));
  }
}

TEST(WinServiceTest, AnOrdinaryStopAndInterrogateLeaveTheServiceRunning) {
  WinService service(kName, "");
  LogCapture log;
  EXPECT_EQ(WinService::HandlerEx(SERVICE_CONTROL_STOP, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(WinService::HandlerEx(SERVICE_CONTROL_INTERROGATE, 0, nullptr, nullptr), 0u);
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
}

TEST(WinServiceTest, RunAsServiceNeedsEntryPointsAndTheServiceManager) {
  TestServiceSandbox sandbox;
  WinService service(kName, "");
  LogCapture log;
  EXPECT_FALSE(service.RunAsService(true));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Service entry points not registered"));

  bool started = false;
  service.SetEntryPoints(
      [&started] {
        started = true;
        return 0;
      },
      [] { return 0; });
  log.Clear();
  EXPECT_FALSE(service.RunAsService(true));
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_FALSE(started);
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
}

TEST(WinServiceTest, ADebugRunWaitsForTheSignalEvenWhenStartFails) {
  WinService service(kName, "");
  LogCapture log;
  service.RunInDebugMode();
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Service entry points not registered"));

  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  service.SetEntryPoints(
      [&started] {
        started = true;
        return 1;
      },
      [&stopped] {
        stopped = true;
        return 0;
      });
  std::thread run([&service] { service.RunInDebugMode(); });
  ASSERT_TRUE(TestServiceSandbox::WaitFor([&started] { return started.load(); }));
  EXPECT_FALSE(stopped);
  service.Shutdown();
  run.join();
  EXPECT_TRUE(stopped);
}

}  // namespace
