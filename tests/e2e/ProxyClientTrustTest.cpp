// Who the proxy serves and where it forwards, end to end: curl, run as root
// and as a second account, aimed at the proxy by hand (no redirect
// driver runs, so no client has a redirect record), and a local upstream
// that counts what reached it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/Eventually.h"
#include "support/FakeHttpUpstream.h"
#include "support/ModuleLog.h"
#include "support/ProgramRun.h"
#include "support/ProxyHarness.h"
#include "support/RootOnly.h"

namespace korva {
namespace {

using Request = FakeHttpUpstream::Request;
using Response = FakeHttpUpstream::Response;

Response Hello(const Request&) {
  Response response(boost::beast::http::status::ok, 11);
  response.body() = "hello";
  response.prepare_payload();
  return response;
}

// curl through the proxy at `proxy` to `url`, as `user` (none: the test's
// own account): its status line, or its error.
ProgramRun Through(uint16_t proxy, const std::string& url,
                   std::optional<UserToken> user = std::nullopt) {
  return RunProgram({"curl", "-sS", "-i", "--max-time", "20", "-x",
                     "http://127.0.0.1:" + std::to_string(proxy), url},
                    std::move(user));
}

bool Answered(const ProgramRun& run, const std::string& status) {
  return run.exit_code == 0 && run.output.rfind("HTTP/1.1 " + status, 0) == 0;
}

// The proxy's own lines (ModuleLog) and its connections' (the harness's
// host) that hold `part`.
size_t ProxyLines(const std::string& part) { return ModuleLog().CountContaining(part); }
bool ConnectionLogged(ProxyHarness& proxy, const std::string& part) {
  return Eventually([&] {
    for (const auto& line : proxy.host().Logs()) {
      if (line.text.find(part) != std::string::npos) return true;
    }
    return false;
  });
}

// Under the module's defaults (hand-aimed clients off) a client without a
// redirect record is closed unanswered, root's included: the proxy is no
// relay with its rights. Its upstream is never dialled.
TEST(ProxyClientTrustTest, HandAimedClientsAreClosedUnderTheShippedPolicy) {
  ModuleLog();
  FakeHttpUpstream upstream(Hello);
  ModulePolicy policy;
  policy.proxy.local_destinations = {"127.0.0.0/8"};  // only the admission decides
  ProxyHarness proxy(policy);
  const std::string url = "http://127.0.0.1:" + std::to_string(upstream.port()) + "/";
  const ProgramRun run = Through(proxy.port(), url);
  // Closed unanswered: curl sees an empty reply or a reset.
  EXPECT_NE(run.exit_code, 0) << run.output;
  EXPECT_EQ(run.output.find("HTTP/"), std::string::npos) << run.output;
  EXPECT_TRUE(Eventually([] {
    return ProxyLines("[proxy] Refused a connection that was not redirected to the proxy: client "
                      "127.0.0.1:") == 1 &&
           ProxyLines(", hand-aimed clients are not allowed") == 1;
  })) << testing::PrintToString(ModuleLog().Texts());
  EXPECT_EQ(upstream.accepted(), 0);
}

// Allowed, hand-aimed clients are served for root and the listed accounts
// only; another local account's connection is closed unanswered, with
// one line for a burst of them.
TEST(ProxyClientTrustTest, AllowedHandAimedClientsAreRootAndTheListedAccountsOnly) {
  KORVA_REQUIRE_ROOT("curl as a second account");
  const std::optional<UserToken> nobody = UserToken::ForName("nobody");
  ASSERT_TRUE(nobody);
  ModuleLog();
  FakeHttpUpstream upstream(Hello);
  const std::string url = "http://127.0.0.1:" + std::to_string(upstream.port()) + "/";
  ModulePolicy policy;
  policy.proxy.hand_aimed.enabled = true;
  policy.proxy.local_destinations = {"127.0.0.0/8"};
  {
    ProxyHarness proxy(policy);
    EXPECT_TRUE(Answered(Through(proxy.port(), url), "200")) << Through(proxy.port(), url).output;
    const int served = upstream.accepted();
    for (int i = 0; i < 3; ++i) {
      const ProgramRun theirs = Through(proxy.port(), url, nobody);
      EXPECT_NE(theirs.exit_code, 0) << theirs.output;
    }
    EXPECT_EQ(upstream.accepted(), served);
    EXPECT_TRUE(Eventually([&] {
      return ProxyLines(" of uid " + std::to_string(nobody->uid) +
                        ", not allowed to aim at the proxy") == 1;
    })) << testing::PrintToString(ModuleLog().Texts());
    EXPECT_EQ(ProxyLines("Refused a connection"), 1u);
  }
  policy.proxy.hand_aimed.uids = {nobody->uid};
  ProxyHarness listed(policy);
  const ProgramRun theirs = Through(listed.port(), url, nobody);
  EXPECT_TRUE(Answered(theirs, "200")) << theirs.output;
}

// Even a client the policy allows cannot reach this machine's side of the
// network by name: loopback (by address or by a name that resolves
// there), link-local and the machine's own addresses are refused with 403
// unless the policy lists them; nothing is dialled.
TEST(ProxyClientTrustTest, LocalDestinationsAreRefusedEvenForAllowedClients) {
  FakeHttpUpstream upstream(Hello);
  const std::string port = std::to_string(upstream.port());
  ModulePolicy policy;
  policy.proxy.hand_aimed.enabled = true;
  policy.proxy.hand_aimed.uids = {static_cast<uint32_t>(geteuid())};
  ProxyHarness proxy(policy);
  const std::vector<std::string> urls = {"http://127.0.0.1:" + port + "/",
                                         "http://localhost:" + port + "/",
                                         "http://127.0.0.2:" + port + "/",
                                         "http://169.254.169.254/latest/meta-data/"};
  for (const std::string& url : urls) {
    const ProgramRun run = Through(proxy.port(), url);
    EXPECT_TRUE(Answered(run, "403")) << url << "\n" << run.output;
    EXPECT_NE(run.output.find("Proxy Error: Destination not allowed"), std::string::npos)
        << run.output;
  }
  EXPECT_EQ(upstream.accepted(), 0);
  EXPECT_TRUE(ConnectionLogged(proxy, "Refused to forward: refusing to forward to a local "
                                      "destination: 127.0.0.1:" + port));

  policy.proxy.local_destinations = {"127.0.0.1"};
  ProxyHarness listed(policy);
  EXPECT_TRUE(Answered(Through(listed.port(), "http://127.0.0.1:" + port + "/"), "200"));
  EXPECT_TRUE(Answered(Through(listed.port(), "http://127.0.0.2:" + port + "/"), "403"));
  EXPECT_EQ(upstream.accepted(), 1);
}

}  // namespace
}  // namespace korva
