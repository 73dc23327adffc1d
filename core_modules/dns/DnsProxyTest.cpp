#include "dns/dns_proxy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "korva/sdk/KoObject.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "support/LogCapture.h"
#include "support/NetworkNamespace.h"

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

}  // namespace
}  // namespace korva::dns
