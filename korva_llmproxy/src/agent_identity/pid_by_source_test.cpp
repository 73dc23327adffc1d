#include "agent_identity/pid_by_source.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace korva::agent_identity {
namespace {

sockaddr_in V4(const char* address, uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  inet_pton(AF_INET, address, &out.sin_addr);
  return out;
}

sockaddr_in6 V6(const char* address, uint16_t port) {
  sockaddr_in6 out{};
  out.sin6_family = AF_INET6;
  out.sin6_port = htons(port);
  inet_pton(AF_INET6, address, &out.sin6_addr);
  return out;
}

TEST(PidBySourceTest, EndpointTextBracketsIpv6) {
  const sockaddr_in v4 = V4("127.0.0.1", 4000);
  const sockaddr_in6 v6 = V6("::1", 4001);
  EXPECT_EQ(endpoint_text(reinterpret_cast<const sockaddr&>(v4)), "127.0.0.1:4000");
  EXPECT_EQ(endpoint_text(reinterpret_cast<const sockaddr&>(v6)), "[::1]:4001");
}

TEST(PidBySourceTest, NoDriverGivesNone) {
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  const sockaddr_in v4 = V4("127.0.0.1", 4000);
  EXPECT_EQ(get_pid_by_source(reinterpret_cast<const sockaddr&>(v4)), std::nullopt);
}

}  // namespace
}  // namespace korva::agent_identity
