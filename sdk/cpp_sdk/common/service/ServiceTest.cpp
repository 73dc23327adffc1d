#include "common/service/Service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/service/windows/WinService.h"
#include "file/FileUtils.h"
#include "platform/ChildProcess.h"
#include "platform/ConsoleControl.h"
#include "platform/LastError.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TestServiceSandbox.h"

namespace {

using korva::sdk::Service;
using korva::sdk::WinService;

constexpr const char* kName = TestServiceSandbox::kServiceName;

bool Handle(Service& service, std::vector<const char*> args) {
  args.insert(args.begin(), "korva_framework");
  return service.HandleCommandLine(static_cast<int>(args.size()), args.data());
}

// Reads from `fd` until the text read ends with `until` or the writer is
// gone; waits at most 20 seconds for each piece.
std::string ReadUntil(int fd, const std::string& until) {
  std::string text;
  char buf[256];
  while (until.empty() || text.size() < until.size() ||
         text.compare(text.size() - until.size(), until.size(), until) != 0) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) break;
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

TEST(ServiceTest, CreateMakesOneServiceAProcess) {
  std::unique_ptr<Service> first = Service::Create(kName, "");
  ASSERT_NE(first, nullptr);
  EXPECT_NE(dynamic_cast<WinService*>(first.get()), nullptr);
  EXPECT_EQ(Service::Create("Other", ""), nullptr);
}

TEST(ServiceTest, WithoutACommandWordNothingHappens) {
  TestServiceSandbox sandbox;
  WinService service(kName, "");
  LogCapture log;
  EXPECT_FALSE(Handle(service, {}));
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
}

TEST(ServiceTest, CommandWordsAreExactAndCaseSensitive) {
  TestServiceSandbox sandbox;
  WinService service(kName, "");
  for (const char* word : {"Install", "START", "Debug", "stop ", "deletee", ""}) {
    LogCapture log;
    EXPECT_FALSE(Handle(service, {word})) << word;
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, std::string("Unknown parameter: ") + word)) << log.Dump();
  }
}

TEST(ServiceTest, InstallAndDeleteRecordTheRunningProgram) {
  TestServiceSandbox sandbox;
  WinService service(kName, "");
  LogCapture log;
  EXPECT_TRUE(Handle(service, {"install", "--ignored", "words"}));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, std::string("Installing service ") + kName));
  const std::string record = ReadFileBytes(sandbox.StateFile("services/korvatestservice.service"));
  EXPECT_NE(record.find("\nbinary_path=" + FileUtils::GetModuleFilePath() + "\n"),
            std::string::npos)
      << record;

  EXPECT_FALSE(Handle(service, {"install"}));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Service installed failed 1073")) << log.Dump();

  EXPECT_TRUE(Handle(service, {"delete"}));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, std::string("Deleting service ") + kName));
  log.Clear();
  for (const char* word : {"delete", "start", "stop"}) {
    EXPECT_FALSE(Handle(service, {word})) << word;
  }
  EXPECT_EQ(log.Count(KORVA_LOG_WARN, "OpenService failed"), 3u) << log.Dump();
}

TEST(ServiceTest, EnableAndDisableAreNotAvailable) {
  TestServiceSandbox sandbox;
  WinService service(kName, "");
  LogCapture log;
  EXPECT_FALSE(Handle(service, {"enable"}));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, std::string("Enabling service ") + kName));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "Enable service is not implemented for Windows because it's not yet "
                      "required"));
  EXPECT_FALSE(Handle(service, {"disable"}));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, std::string("Disabling service ") + kName));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "Disable service is not implemented for Windows because it's not yet "
                      "required"));
}

TEST(ServiceTest, TheShutdownSignalStaysRaised) {
  WinService service(kName, "");
  LogCapture log;
  service.Shutdown();
  service.Shutdown();
  service.WaitforShutdown();
  service.WaitforShutdown();
  EXPECT_EQ(log.Count(KORVA_LOG_INFO, "Service shutting down"), 2u);
  EXPECT_EQ(log.Count(KORVA_LOG_INFO, "Service starts waiting for shutdown signal"), 2u);
}

TEST(ServiceTest, TheConsoleHandlerDeclinesWithoutADebugRun) {
  EXPECT_FALSE(Service::ConsoleCtrlHandler(CTRL_C_EVENT));
  EXPECT_FALSE(Service::ConsoleCtrlHandler(CTRL_BREAK_EVENT));
}

// Runs `korva_test_service debug` until it prints "started", sends it
// Ctrl+C and returns what it printed; `code` gets its exit code, or stays
// unchanged when a signal ended it.
std::string RunDebugUntilCtrlC(uint32_t& code, pid_t& pid) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  LaunchSpec spec;
  spec.program = KORVA_TEST_SERVICE;
  spec.argv = {KORVA_TEST_SERVICE, "debug"};
  spec.env = ChildProcess::CallerEnvironment();
  spec.stdout_fd = out[1];
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(spec);
  close(out[1]);
  if (child == nullptr) return "not started";
  pid = child->pid();
  std::string printed = ReadUntil(out[0], "started\n");
  if (printed == "started\n") kill(child->pid(), SIGINT);
  printed += ReadUntil(out[0], "");
  close(out[0]);
  if (child->Wait(20000) != WAIT_OBJECT_0) return printed + "(still running)";
  child->GetExitCode(code);
  return printed;
}

TEST(ServiceTest, DebugRunsInTheConsoleUntilCtrlC) {
  TestServiceSandbox sandbox;
  uint32_t code = 1;
  pid_t pid = 0;
  EXPECT_EQ(RunDebugUntilCtrlC(code, pid), "started\nCtrl-C handled\n");
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(sandbox.Events(), (std::vector<std::string>{"start " + std::to_string(pid),
                                                        "stop " + std::to_string(pid)}));
}

TEST(ServiceTest, CtrlCAfterTheDebugRunReachesNoService) {
  TestServiceSandbox sandbox;
  WriteFileBytes(sandbox.StateFile("test-service-ctrl-c-after"), "");
  uint32_t code = 1;
  pid_t pid = 0;
  // The second Ctrl+C finds no service and ends the process as the system
  // does.
  EXPECT_EQ(RunDebugUntilCtrlC(code, pid), "started\nCtrl-C handled\n");
}

}  // namespace
