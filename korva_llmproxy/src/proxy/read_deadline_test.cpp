#include "proxy/read_deadline.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

namespace korva {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Outcome {
  boost::system::error_code error;
  bool expired = false;
};

// Reads one byte from the accepted end of a loopback connection under a
// deadline of `limit`; `send` is written by the client first (if any).
Outcome ReadUnder(std::chrono::milliseconds limit, const std::string& send) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket served = acceptor.accept();
  if (!send.empty()) asio::write(client, asio::buffer(send));
  std::future<Outcome> done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<Outcome> {
        Outcome outcome;
        char byte = 0;
        const ReadDeadline deadline(served, limit);
        co_await served.async_read_some(asio::buffer(&byte, 1),
                                        asio::redirect_error(asio::use_awaitable, outcome.error));
        outcome.expired = deadline.expired();
        co_return outcome;
      },
      asio::use_future);
  io.run();
  return done.get();
}

TEST(ReadDeadlineTest, AReadThatGetsNothingEndsAtTheDeadlineAndOneThatGetsDataDoesNot) {
  const Outcome silent = ReadUnder(std::chrono::milliseconds(50), "");
  EXPECT_TRUE(silent.expired);
  EXPECT_TRUE(silent.error);

  const Outcome served = ReadUnder(std::chrono::milliseconds(50), "x");
  EXPECT_FALSE(served.expired);
  EXPECT_FALSE(served.error);

  // No limit: the data alone ends the read.
  const Outcome unlimited = ReadUnder(std::chrono::milliseconds(0), "y");
  EXPECT_FALSE(unlimited.expired);
  EXPECT_FALSE(unlimited.error);
}

}  // namespace
}  // namespace korva
