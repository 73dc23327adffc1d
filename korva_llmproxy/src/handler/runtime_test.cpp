#include "handler/runtime.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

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

}  // namespace
}  // namespace korva::handler
