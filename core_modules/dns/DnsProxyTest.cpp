#include "dns/dns_proxy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korva/sdk/KoObject.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "support/FakeRedirectDevice.h"
#include "support/LogCapture.h"
#include "support/NetworkNamespace.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva::dns {
namespace {

class DrivenDnsProxy : public DnsProxy {
 public:
  using DnsProxy::OnInit;
  using DnsProxy::OnUnload;

  void Event(const std::string& text) {
    KoObjectPtr<KoPayload> payload(KoPayload::Create());
    payload->SetText("ztna_config", text.c_str());
    KoObjectPtr<IKoPayload> event(payload.Get());
    HandleEvent("dns_proxy", event);
  }
};

const char kConfig[] = R"({"resolve_domains":["*.corp.test","10.1.2.3"],
                           "dns_server_ipv4":"198.51.100.53:53"})";
const char kOtherVnic[] = R"({"resolve_domains":["*.corp.test"],
                             "dns_server_ipv4":"198.51.100.54:53"})";

TEST(DnsProxyTest, ConfigurationEventsStartUpdateRebuildAndStopTheProxy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  ASSERT_TRUE(RunInNetworkNamespace([] {
    LogCapture log;
    KoObject<DrivenDnsProxy> proxy;
    ASSERT_EQ(proxy.OnInit(""), 0);

    proxy.Event(kConfig);
    ASSERT_TRUE(proxy.IsRunning()) << log.Dump();
    ASSERT_FALSE(proxy.GetListenAddrs().empty());
    EXPECT_EQ(proxy.GetListenAddrs()[0].port, RecvFd::kFirstPort);
    EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "DispatchConfig: skip IPv4 address in resolve_domains: 10.1.2.3"));

    proxy.Event(kConfig);
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO,
                        "ProcessZtnaConfigUpdate: VNIC address unchanged, update whitelist only"));

    proxy.Event(kOtherVnic);
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "ProcessZtnaConfigUpdate: VNIC address changed(198.51.100.53 "
                                        "-> 198.51.100.54)\xEF\xBC\x8Crebuild proxy"));
    ASSERT_TRUE(proxy.IsRunning());
    EXPECT_EQ(proxy.GetListenAddrs()[0].port, RecvFd::kFirstPort);

    for (const char* stop : {"", "not json", R"({"resolve_domains":[]})"}) {
      proxy.Event(kConfig);
      ASSERT_TRUE(proxy.IsRunning()) << stop;
      log.Clear();
      proxy.Event(stop);
      EXPECT_FALSE(proxy.IsRunning()) << stop;
      EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "StopProxy: DNS-Proxy stopped")) << stop;
      EXPECT_TRUE(proxy.GetListenAddrs().empty()) << stop;
    }
    EXPECT_EQ(proxy.OnUnload(), 0);
  }));
}

TEST(DnsProxyTest, WithoutAVnicAddressTheStartFailsAndTheNextEventTriesAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  ASSERT_TRUE(RunInNetworkNamespace([] {
    LogCapture log;
    KoObject<DrivenDnsProxy> proxy;
    ASSERT_EQ(proxy.OnInit(""), 0);
    proxy.Event(R"({"resolve_domains":["*.corp.test"]})");
    EXPECT_FALSE(proxy.IsRunning());
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "StartProxy: SendFd.Create failed"));
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                        "ProcessZtnaConfigUpdate: StartProxy failed, skip whitelist dispatch"));
    EXPECT_TRUE(proxy.GetListenAddrs().empty());
    proxy.Event(kConfig);
    EXPECT_TRUE(proxy.IsRunning());
  }));
}

TEST(DnsProxyTest, TheRedirectSendsPort53ToTheListenerAndIsRemovedOnStop) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  TempDir root;
  ScopedRuntimeFolders folders(root.path());
  ASSERT_TRUE(RunInNetworkNamespace([] {
    KoObject<DrivenDnsProxy> proxy;
    ASSERT_EQ(proxy.OnInit(""), 0);
    {
      LogCapture log;
      proxy.Event(kConfig);
      EXPECT_TRUE(proxy.IsRunning());
      EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                          "EnableWfpRedirect: WfpDriverConnect failed, WFP not available"));
      proxy.Event("{}");
    }
    FakeRedirectDevice device;
    ASSERT_TRUE(device.ok());
    LogCapture log;
    proxy.Event(kConfig);
    ASSERT_EQ(device.calls().size(), 1u);
    std::vector<uint8_t> table = device.calls()[0].input;
    ASSERT_EQ(table.size(), 1544u);
    EXPECT_EQ(table[0], 1);  // v4Count
    EXPECT_EQ(table[4], 1);  // v6Count
    const std::vector<uint8_t> v4 = {0, 0, 0, 0, 0x00, 0x35, 0x7F, 0, 0, 1, 0x14, 0xE9};
    EXPECT_EQ(std::vector<uint8_t>(table.begin() + 8, table.begin() + 20), v4);
    EXPECT_EQ(table[392 + 17], 0x35);
    EXPECT_EQ(table[392 + 18 + 15], 0x01);  // ::1
    EXPECT_EQ(table[392 + 35], 0xE9);
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "EnableWfpRedirect: IPv4 rule, redirect 0.0.0.0:53 -> 127.0.0.1:5353"));
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "EnableWfpRedirect: IPv6 rule, redirect [::]:53 -> [::1]:5353"));

    proxy.Event("");
    ASSERT_EQ(device.calls().size(), 2u);
    EXPECT_EQ(device.calls()[1].input, std::vector<uint8_t>(1544, 0));
    EXPECT_FALSE(WfpDriverIsConnected());
  }));
}

// vundoDrv restarted under a running proxy: the new device gets the rule
// again, without a new configuration, and the log says it was away and back.
TEST(DnsProxyTest, TheRedirectIsSentAgainToARestartedDevice) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace of its own";
  TempDir root;
  ScopedRuntimeFolders folders(root.path());
  ASSERT_TRUE(RunInNetworkNamespace([] {
    KoObject<DrivenDnsProxy> proxy;
    ASSERT_EQ(proxy.OnInit(""), 0);
    LogCapture log;
    auto device = std::make_unique<FakeRedirectDevice>();
    ASSERT_TRUE(device->ok());
    proxy.Event(kConfig);
    ASSERT_EQ(device->calls().size(), 1u);
    device.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // away past the grace
    device = std::make_unique<FakeRedirectDevice>();
    ASSERT_TRUE(device->ok());
    for (int i = 0; i < 200 && device->calls().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(device->calls().size(), 1u);
    std::vector<uint8_t> table = device->calls()[0].input;
    ASSERT_EQ(table.size(), 1544u);
    EXPECT_EQ(table[0], 1);  // v4Count
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                        "RedirectKeeper: redirect device gone (vundoDrv not running); queries to "
                        "port 53 are not redirected to the DNS proxy until it is back"));
    EXPECT_TRUE(log.HasPrefix(KORVA_LOG_INFO, "RedirectKeeper: redirect device back after "));
    proxy.Event("");
    EXPECT_EQ(device->calls().size(), 2u);
  }));
}

}  // namespace
}  // namespace korva::dns
