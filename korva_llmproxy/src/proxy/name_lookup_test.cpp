#include "proxy/name_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "proxy/upstream_connector.h"
#include "support/FakeHttpUpstream.h"
#include "support/ThreadCount.h"

namespace korva {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Found = std::optional<IoResult<NameLookup::Endpoints>>;

// Runs a lookup of `host` on `io`; `found` is set when it ends.
void Spawn(asio::io_context& io, NameLookup& lookup, const std::string& host, Found& found) {
  auto look = [&lookup, host]() -> asio::awaitable<Found> {
    co_return co_await lookup.resolve(host, 443);
  };
  asio::co_spawn(io, look,
                 [&found](std::exception_ptr, Found result) { found = std::move(result); });
}

// Runs `io` until `done` holds or ten seconds have passed.
template <typename Done>
void RunUntil(asio::io_context& io, Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < limit) {
    io.run_for(std::chrono::milliseconds(10));
    io.restart();
  }
}

TEST(NameLookupTest, AHangingLookupHoldsNoOtherLookupOfTheSameThread) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  NameLookup lookup(2, [answered](const std::string& host, uint16_t port) {
    if (host == "hung.test") answered.wait();
    return IoResult<NameLookup::Endpoints>(
        NameLookup::Endpoints{{asio::ip::make_address("192.0.2.1"), port}});
  });
  asio::io_context io;
  Found hung;
  Found quick;
  Spawn(io, lookup, "hung.test", hung);
  Spawn(io, lookup, "quick.test", quick);
  RunUntil(io, [&] { return quick.has_value(); });
  ASSERT_TRUE(quick && quick->ok());
  EXPECT_EQ(quick->value().at(0), tcp::endpoint(asio::ip::make_address("192.0.2.1"), 443));
  EXPECT_FALSE(hung);

  answer.set_value();
  RunUntil(io, [&] { return hung.has_value(); });
  EXPECT_TRUE(hung && hung->ok());
}

TEST(NameLookupTest, TasksAskingForANameUnderLookupShareItsAnswer) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<int> lookups{0};
  NameLookup lookup(4, [&](const std::string&, uint16_t port) {
    ++lookups;
    answered.wait();
    return IoResult<NameLookup::Endpoints>(
        NameLookup::Endpoints{{asio::ip::make_address("192.0.2.7"), port}});
  });
  asio::io_context io;
  std::vector<Found> found(3);
  for (Found& each : found) Spawn(io, lookup, "api.test", each);
  RunUntil(io, [&] { return lookups > 0; });
  answer.set_value();
  RunUntil(io, [&] { return found[0] && found[1] && found[2]; });
  for (const Found& each : found) {
    ASSERT_TRUE(each && each->ok());
    EXPECT_EQ(each->value().at(0).address(), asio::ip::make_address("192.0.2.7"));
  }
  EXPECT_EQ(lookups, 1);

  // Once answered, the next task looks the name up again.
  Found later;
  Spawn(io, lookup, "api.test", later);
  RunUntil(io, [&] { return later.has_value(); });
  EXPECT_EQ(lookups, 2);
}

// An idle proxy holds no lookup thread; lookups under way at once get one
// each, up to the limit, and the one over it waits for a free thread.
TEST(NameLookupTest, ThreadsStartAsLookupsComeUpToTheLimit) {
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<int> running{0};
  const size_t before = ThreadsNamed("proxy-lookup");
  NameLookup lookup(2, [&](const std::string&, uint16_t port) {
    ++running;
    answered.wait();
    return IoResult<NameLookup::Endpoints>(
        NameLookup::Endpoints{{asio::ip::make_address("192.0.2.9"), port}});
  });
  EXPECT_EQ(ThreadsNamed("proxy-lookup"), before);
  asio::io_context io;
  std::vector<Found> found(3);
  const std::vector<std::string> names = {"a.test", "b.test", "c.test"};
  for (size_t i = 0; i < names.size(); ++i) Spawn(io, lookup, names[i], found[i]);
  RunUntil(io, [&] { return running == 2; });
  EXPECT_EQ(running, 2);
  EXPECT_EQ(ThreadsNamed("proxy-lookup"), before + 2);
  answer.set_value();
  RunUntil(io, [&] { return found[0] && found[1] && found[2]; });
  for (const Found& each : found) EXPECT_TRUE(each && each->ok());
  EXPECT_EQ(running, 3);
}

TEST(NameLookupTest, AFailedLookupComesBackAsItsError) {
  NameLookup lookup(1, [](const std::string& host, uint16_t) {
    return IoResult<NameLookup::Endpoints>(IoError::other("dns error for " + host));
  });
  asio::io_context io;
  Found found;
  Spawn(io, lookup, "none.test", found);
  RunUntil(io, [&] { return found.has_value(); });
  ASSERT_TRUE(found);
  ASSERT_FALSE(found->ok());
  EXPECT_EQ(found->error().message, "dns error for none.test");
}

TEST(NameLookupTest, AContextWithoutOneInstalledLooksUpThroughItsOwn) {
  asio::io_context io;
  NameLookup& own = NameLookup::of(io);
  EXPECT_EQ(&NameLookup::of(io), &own);
  Found found;
  Spawn(io, own, "localhost", found);
  RunUntil(io, [&] { return found.has_value(); });
  ASSERT_TRUE(found && found->ok());
  ASSERT_FALSE(found->value().empty());
  for (const tcp::endpoint& endpoint : found->value()) {
    EXPECT_TRUE(endpoint.address().is_loopback()) << endpoint;
    EXPECT_EQ(endpoint.port(), 443);
  }

  asio::io_context other;
  NameLookup shared(1);
  NameLookup::install(other, shared);
  EXPECT_EQ(&NameLookup::of(other), &shared);
}

// Connections to other names go on while one name's lookup hangs, on the
// same connection thread: the connector looks names up through the lookup
// of its context.
TEST(NameLookupTest, TheConnectorLooksUpThroughItsContextsLookup) {
  FakeHttpUpstream server;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  NameLookup lookup(2, [&](const std::string& host, uint16_t port) {
    if (host == "hung.test") answered.wait();
    return IoResult<NameLookup::Endpoints>(
        NameLookup::Endpoints{{server.endpoint().address(), port}});
  });
  asio::io_context io;
  NameLookup::install(io, lookup);
  const UpstreamConnector connector = UpstreamConnector::by_name();
  using Connected = std::optional<IoResult<tcp::socket>>;
  Connected hung;
  Connected served;
  for (auto [host, connected] : {std::pair{"hung.test", &hung}, std::pair{"up.test", &served}}) {
    const std::string url = "http://" + std::string(host) + ":" + std::to_string(server.port());
    auto connect = [&connector,
                    target = *TargetUrl::parse(url + "/")]() -> asio::awaitable<Connected> {
      co_return co_await connector.connect(target);
    };
    asio::co_spawn(io, connect, [connected](std::exception_ptr, Connected result) {
      *connected = std::move(result);
    });
  }
  RunUntil(io, [&] { return served.has_value(); });
  ASSERT_TRUE(served && served->ok()) << (served ? served->error().message : "no answer");
  EXPECT_EQ(served->value().remote_endpoint(), server.endpoint());
  EXPECT_FALSE(hung);

  answer.set_value();
  RunUntil(io, [&] { return hung.has_value(); });
  EXPECT_TRUE(hung && hung->ok());
}

}  // namespace
}  // namespace korva
