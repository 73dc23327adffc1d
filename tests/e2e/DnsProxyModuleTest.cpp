// The DNS proxy module in the staged korva_framework, end to end, as root in
// a network namespace and a cgroup of the test's own: a recorder module
// posts the configuration events, vundoDrv's redirect device sends the
// queries of dig (run in the cgroup) to the proxy, dnsmasq stands for the
// virtual adapter's DNS server (answering *.corp.test with 10.9.9.9) and a
// second dnsmasq for an outside server (answering every name with
// 192.0.2.1).
#include <json/json.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ChildRun.h"
#include "support/DnsProxyStage.h"
#include "support/DnsmasqServer.h"
#include "support/FileFixtures.h"
#include "support/NetworkNamespace.h"
#include "support/PipedChild.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCgroup.h"
#include "support/TraceLines.h"
#include "support/VundoDnsDaemon.h"

namespace {

constexpr char kVnic[] = "198.51.100.10";
constexpr char kNextVnic[] = "198.51.100.11";
constexpr char kOutside[] = "203.0.113.53";
constexpr char kStarted[] = "StartProxy: DNS-Proxy started with libuv event loop";
constexpr char kStopped[] = "StopProxy: DNS-Proxy stopped";

// The events the recorder posts to the proxy, each once the test has made
// its cue file.
const std::vector<std::string> kEvents = {
    CorpTestConfig(kVnic),      // 0: started, no device
    "",                         // 1: stopped
    CorpTestConfig(kVnic),      // 2: started, with the redirect
    CorpTestConfig(kVnic),      // 3: the same again
    CorpTestConfig(kNextVnic),  // 4: another VNIC server
    "not json",                 // 5: stopped
};

class DnsProxyModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KORVA_REQUIRE_ROOT("the DNS proxy end to end");
    ASSERT_FALSE(cgroup_.path().empty()) << "no cgroup v2 mount to make a test cgroup in";
    std::vector<FeederEvent> events;
    for (size_t i = 0; i < kEvents.size(); ++i) events.push_back({Cue(i), kEvents[i]});
    StageDnsProxy(stage_, recorders_, events);
  }

  std::string Cue(size_t event) const { return dir_.Sub("cue" + std::to_string(event)); }

  // Has the recorder post event `event`, and waits until the proxy has
  // handled it (its line `done` after the mark); the mark of that line.
  size_t Post(PipedChild* master, size_t event, const std::string& done) {
    const size_t mark = master->LineCount();
    WriteFileBytes(Cue(event), "");
    EXPECT_NE(master->WaitForText(done, mark), "") << "event " << event << "\n"
                                                   << master->Output();
    return mark;
  }

  // The addresses dig gets for `name` from the outside server, one a line
  // (none after the last), asked from a process of the cgroup.
  std::string Resolve(const std::string& name) {
    ChildRun dig({"/bin/sh", "-c",
                  "echo $$ > " + cgroup_.procs() + " && exec dig +time=3 +tries=1 +short @" +
                      kOutside + " " + name});
    return dig.Output();
  }

  TestCgroup cgroup_{"korva-dnsproxy"};
  TempDir dir_;
  ScopedRuntimeFolders folders_{dir_.path()};
  RecorderFolder recorders_{dir_};
  StagedFramework stage_{dir_.Sub("stage")};
};

TEST_F(DnsProxyModuleTest, WhitelistedNamesResolveThroughTheVnicServerWhileTheProxyRuns) {
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    for (const char* address : {kVnic, kNextVnic, kOutside}) {
      ASSERT_TRUE(RunIp(std::string("addr add ") + address + "/32 dev lo"));
    }
    DnsmasqServer vnic({kVnic, kNextVnic}, {"--no-resolv", "--address=/corp.test/10.9.9.9"});
    ASSERT_TRUE(vnic.ok()) << vnic.Output();
    DnsmasqServer outside({kOutside}, {"--no-resolv", "--address=/#/192.0.2.1"});
    ASSERT_TRUE(outside.ok()) << outside.Output();
    PipedChild master(stage_.Command({"debug"}));
    ASSERT_TRUE(master.started());
    ASSERT_NE(master.WaitForText("OnRun: DNS-Proxy module running"), "") << master.Output();

    // Without the device the proxy runs, but nothing reaches it.
    size_t mark = Post(&master, 0, kStarted);
    EXPECT_NE(master.FindText("EnableWfpRedirect: WfpDriverConnect failed, WFP not available",
                              mark),
              std::string::npos);
    EXPECT_EQ(Resolve("host.corp.test"), "192.0.2.1");
    mark = Post(&master, 1, kStopped);
    EXPECT_NE(master.FindText(
                  "HandleEvent: received empty config or logout event, stopping DNS-Proxy", mark),
              std::string::npos);

    // With the device, whitelisted names in any case go to the VNIC server.
    const TraceLines trace(dir_.Sub("trace.jsonl"));
    std::string output;
    std::unique_ptr<PipedChild> daemon = StartVundoDnsDaemon(
        cgroup_.path(), {"--trace", trace.path(), "--trace-level", "4"}, &output);
    ASSERT_NE(daemon, nullptr) << output;
    mark = Post(&master, 2, kStarted);
    EXPECT_NE(master.FindText("EnableWfpRedirect: IPv4 rule, redirect 0.0.0.0:53 -> 127.0.0.1:",
                              mark),
              std::string::npos);
    EXPECT_EQ(Resolve("host.corp.test"), "10.9.9.9");
    EXPECT_EQ(Resolve("HOST.Corp.test"), "10.9.9.9");
    EXPECT_EQ(Resolve("other.test"), "192.0.2.1");

    // The same configuration only updates the whitelist.
    mark = Post(&master, 3,
                "ProcessZtnaConfigUpdate: VNIC address unchanged, update whitelist only");
    EXPECT_EQ(master.FindText(kStopped, mark), std::string::npos);
    EXPECT_EQ(Resolve("host.corp.test"), "10.9.9.9");

    // Another VNIC server rebuilds the proxy on it: the first one's
    // address is gone and the names still resolve.
    mark = Post(&master, 4,
                "ProcessZtnaConfigUpdate: VNIC address changed(198.51.100.10 -> "
                "198.51.100.11)\xEF\xBC\x8Crebuild proxy");
    ASSERT_NE(master.WaitForText(kStarted, mark), "") << master.Output();
    EXPECT_NE(master.FindText(kStopped, mark), std::string::npos);
    ASSERT_TRUE(RunIp(std::string("addr del ") + kVnic + "/32 dev lo"));
    EXPECT_EQ(Resolve("host.corp.test"), "10.9.9.9");
    EXPECT_EQ(Resolve("other.test"), "192.0.2.1");

    // A payload that is no configuration stops the proxy and takes the
    // rules away: the device holds none, and the outside server answers.
    Post(&master, 5, kStopped);
    const std::vector<Json::Value> tables = trace.Find("DnsRedirect", "Table");
    ASSERT_FALSE(tables.empty());
    EXPECT_EQ(tables.back()["fields"]["v4"].asString(), "0");
    EXPECT_EQ(tables.back()["fields"]["v6"].asString(), "0");
    EXPECT_EQ(Resolve("host.corp.test"), "192.0.2.1");

    ASSERT_EQ(kill(master.pid(), SIGTERM), 0);
    EXPECT_EQ(master.WaitForExit(), 0) << master.Output();
  }));
}

}  // namespace
