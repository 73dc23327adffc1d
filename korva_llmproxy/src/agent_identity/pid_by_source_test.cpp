#include "agent_identity/pid_by_source.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "support/ScopedEnv.h"
#include "support/SocketAddresses.h"
#include "support/TempDir.h"

namespace korva::agent_identity {
namespace {

TEST(PidBySourceTest, EndpointTextBracketsIpv6) {
  const sockaddr_in v4 = Ipv4Endpoint("127.0.0.1", 4000);
  const sockaddr_in6 v6 = Ipv6Endpoint("::1", 4001);
  EXPECT_EQ(endpoint_text(reinterpret_cast<const sockaddr&>(v4)), "127.0.0.1:4000");
  EXPECT_EQ(endpoint_text(reinterpret_cast<const sockaddr&>(v6)), "[::1]:4001");
}

TEST(PidBySourceTest, NoDriverGivesNone) {
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  const sockaddr_in v4 = Ipv4Endpoint("127.0.0.1", 4000);
  EXPECT_EQ(get_pid_by_source(reinterpret_cast<const sockaddr&>(v4)), std::nullopt);
}

}  // namespace
}  // namespace korva::agent_identity
