#include "handler/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include "support/ThreadCount.h"

namespace korva::handler {
namespace {

namespace asio = boost::asio;

// One connection context's own lookup would look its names up one after
// another on a single thread.
TEST(RuntimeTest, EveryContextLooksNamesUpThroughOneSharedLookup) {
  auto created = Runtime::create();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Runtime>>(created))
      << std::get<std::string>(created);
  Runtime& runtime = *std::get<std::unique_ptr<Runtime>>(created);
  std::set<NameLookup*> lookups;
  for (unsigned i = 0; i < 2 * std::thread::hardware_concurrency(); ++i) {
    lookups.insert(
        &NameLookup::of(asio::query(runtime.connection_executor(), asio::execution::context)));
    lookups.insert(
        &NameLookup::of(asio::query(runtime.handshake_executor(), asio::execution::context)));
  }
  lookups.insert(&NameLookup::of(runtime.io()));
  EXPECT_EQ(lookups.size(), 1u);
}

// An idle proxy holds no connection or handshake thread; a context's thread
// starts when the context is first handed out, once.
TEST(RuntimeTest, AContextsThreadStartsWhenItIsFirstHandedOut) {
  const size_t connections_before = ThreadsNamed("proxy-conn");
  const size_t handshakes_before = ThreadsNamed("proxy-handshake");
  auto created = Runtime::create();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Runtime>>(created))
      << std::get<std::string>(created);
  Runtime& runtime = *std::get<std::unique_ptr<Runtime>>(created);
  EXPECT_EQ(ThreadsNamed("proxy-conn"), connections_before);
  EXPECT_EQ(ThreadsNamed("proxy-handshake"), handshakes_before);

  // Each runs a job, so its thread has named itself.
  auto run_on = [](const asio::any_io_executor& executor) {
    std::promise<void> ran;
    asio::post(executor, [&ran] { ran.set_value(); });
    ran.get_future().wait();
  };
  const unsigned used = std::min(2u, std::max(1u, std::thread::hardware_concurrency()));
  for (unsigned i = 0; i < used; ++i) run_on(runtime.connection_executor());
  run_on(runtime.handshake_executor());
  EXPECT_EQ(ThreadsNamed("proxy-conn"), connections_before + used);
  EXPECT_EQ(ThreadsNamed("proxy-handshake"), handshakes_before + 1);

  runtime.shutdown();
  EXPECT_EQ(ThreadsNamed("proxy-conn"), connections_before);
  EXPECT_EQ(ThreadsNamed("proxy-handshake"), handshakes_before);
}

// An idle runtime holds no blocking thread: the pool starts one when its
// first job comes, and the runtime's shutdown joins it.
TEST(RuntimeTest, ABlockingThreadStartsWhenTheFirstJobComes) {
  ASSERT_EQ(ThreadsNamed("proxy-blocking"), 0u);
  auto created = Runtime::create();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Runtime>>(created))
      << std::get<std::string>(created);
  Runtime& runtime = *std::get<std::unique_ptr<Runtime>>(created);
  EXPECT_EQ(ThreadsNamed("proxy-blocking"), 0u);

  std::promise<void> ran;
  asio::post(runtime.blocking(), [&ran] { ran.set_value(); });
  ran.get_future().wait();
  EXPECT_EQ(ThreadsNamed("proxy-blocking"), 1u);

  runtime.shutdown();
  EXPECT_EQ(ThreadsNamed("proxy-blocking"), 0u);
}

}  // namespace
}  // namespace korva::handler
