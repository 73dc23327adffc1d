#include "support/InterceptionPeers.h"

// Boost 1.74's awaitable.hpp needs <utility> first.
#include <utility>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/FakeHttpUpstream.h"
#include "support/FileFixtures.h"
#include "support/LoopbackClient.h"
#include "support/PipedChild.h"
#include "support/ScopedEnv.h"
#include "support/StagedFramework.h"
#include "support/TestClientsPolicy.h"

namespace {

constexpr uint16_t kKorvaPort = 9011;
constexpr uint16_t kMitmdumpPort = 9111;
constexpr char kRootCaLine[] = "Root CA generated successfully - Path: ";

bool WaitAccepting(uint16_t port) {
  for (int i = 0; i < 300; ++i) {
    if (LoopbackClient(port).connected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace

InterceptionPeers::InterceptionPeers(const std::string& folder)
    : folders_(std::make_unique<ScopedRuntimeFolders>(folder)),
      upstream_(std::make_unique<FakeHttpUpstream>()) {
  const std::string authority = "127.0.0.1:" + std::to_string(upstream_->port());
  stage_ = std::make_unique<StagedFramework>(folder + "/stage", true);
  // The shipped limit of 100 connections would refuse half of 200 at once.
  std::string policy = ReadFileBytes(stage_->Path("policy.json"));
  const std::string shipped = R"("auto_start": true,)";
  const size_t at = policy.find(shipped);
  if (at == std::string::npos) {
    failure_ = "the shipped policy has no proxy line to change";
    return;
  }
  policy.replace(at, shipped.size(),
                 R"("auto_start": true, "max_connections": 1000, )" + TestClientsProxyKeys() + ",");
  stage_->Write("policy.json", policy);
  framework_ = std::make_unique<PipedChild>(stage_->Command({"debug"}));
  const std::string ca_line = framework_->WaitForText(kRootCaLine);
  if (ca_line.empty() ||
      framework_->WaitForText("Proxy server started on port " + std::to_string(kKorvaPort))
          .empty()) {
    failure_ = "the AI-traffic module did not start:\n" + framework_->Output();
    return;
  }
  korva_.port = kKorvaPort;
  korva_.pid = framework_->pid();
  korva_.ca_file = ca_line.substr(ca_line.find(kRootCaLine) + sizeof(kRootCaLine) - 1);
  korva_.plain_request = "GET http://" + authority + "/probe HTTP/1.1\r\nHost: " + authority +
                         "\r\nConnection: close\r\n\r\n";

  const std::string confdir = folder + "/mitmproxy";
  mitmdump_process_ = std::make_unique<PipedChild>(std::vector<std::string>{
      "/usr/bin/env", "mitmdump", "-q", "--listen-host", "127.0.0.1", "-p", std::to_string(kMitmdumpPort),
      "--mode", "reverse:http://" + authority, "--set", "confdir=" + confdir, "--set",
      "connection_strategy=lazy"});
  if (!WaitAccepting(kMitmdumpPort)) {
    failure_ = "mitmdump did not start:\n" + mitmdump_process_->Output();
    return;
  }
  mitmdump_.port = kMitmdumpPort;
  mitmdump_.pid = mitmdump_process_->pid();
  mitmdump_.ca_file = confdir + "/mitmproxy-ca-cert.pem";
  mitmdump_.plain_request =
      "GET /probe HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n";
}

InterceptionPeers::~InterceptionPeers() {
  // A service stop, so the framework ends what it launched.
  if (framework_ && framework_->started() && kill(framework_->pid(), SIGTERM) == 0) {
    framework_->WaitForExit();
  }
}
