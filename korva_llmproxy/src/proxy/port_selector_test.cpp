#include "proxy/port_selector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/AsioRun.h"
#include "support/LoopbackPorts.h"
#include "support/NetworkNamespace.h"

namespace korva {
namespace {

// The listener's acceptor belongs to `io`, which must outlive it.
IoResult<port_selector::Listener> Select(boost::asio::io_context& io, int start, int end) {
  return RunAsio(io, [&] {
    return port_selector::select_port(static_cast<uint16_t>(start), static_cast<uint16_t>(end));
  });
}

std::vector<std::unique_ptr<PortBlocker>> Hold(int first, int last) {
  std::vector<std::unique_ptr<PortBlocker>> held;
  for (int port = first; port <= last; ++port) {
    held.push_back(std::make_unique<PortBlocker>(port));
    if (held.back()->port() != port) return {};
  }
  return held;
}

TEST(PortSelectorTest, SkipsPortsInUse) {
  const int first = FreePortRange(3);
  ASSERT_NE(first, 0);
  const auto held = Hold(first, first + 1);
  ASSERT_EQ(held.size(), 2u);
  boost::asio::io_context io;
  IoResult<port_selector::Listener> listener = Select(io, first, first + 2);
  ASSERT_TRUE(listener.ok()) << listener.error().message;
  EXPECT_EQ(listener.value().port, first + 2);
  EXPECT_EQ(listener.value().acceptor.local_endpoint().address().to_string(), "127.0.0.1");
  EXPECT_TRUE(listener.value().acceptor.is_open());
}

TEST(PortSelectorTest, RangeWithoutAFreePort) {
  const int first = FreePortRange(3);
  ASSERT_NE(first, 0);
  const auto held = Hold(first, first + 2);
  ASSERT_EQ(held.size(), 3u);
  struct Case {
    int start;
    int end;
  };
  for (const Case c : {Case{first, first + 2}, Case{first + 2, first}}) {
    boost::asio::io_context io;
    const IoResult<port_selector::Listener> listener = Select(io, c.start, c.end);
    ASSERT_FALSE(listener.ok());
    EXPECT_EQ(listener.error().message, "No available port in range " +
                                            std::to_string(c.start) + "-" +
                                            std::to_string(c.end));
    EXPECT_EQ(listener.error().kind, std::errc::address_in_use);
  }
}

TEST(PortSelectorTest, LastPortDoesNotWrap) {
  const auto held = Hold(65535, 65535);
  if (held.empty()) GTEST_SKIP() << "port 65535 is busy on this machine";
  boost::asio::io_context io;
  const IoResult<port_selector::Listener> listener = Select(io, 65535, 65535);
  ASSERT_FALSE(listener.ok());
  EXPECT_EQ(listener.error().message, "No available port in range 65535-65535");
}

TEST(PortSelectorTest, OtherBindErrorStopsTheWalk) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  ASSERT_TRUE(RunInNetworkNamespace([] {
    // Without its addresses, 127.0.0.1 is not an address of this namespace.
    ASSERT_TRUE(RunIp("link set lo down"));
    ASSERT_TRUE(RunIp("addr flush dev lo"));
    boost::asio::io_context io;
    const IoResult<port_selector::Listener> listener = Select(io, 20000, 20005);
    ASSERT_FALSE(listener.ok());
    EXPECT_EQ(listener.error().message.rfind("Failed to bind port 20000: ", 0), 0u)
        << listener.error().message;
    EXPECT_NE(listener.error().kind, std::errc::address_in_use);
  }));
}

}  // namespace
}  // namespace korva
