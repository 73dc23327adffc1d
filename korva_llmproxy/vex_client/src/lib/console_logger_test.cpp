// The console logger the first connect installs in a process without a log
// sink. A program of its own: the logger is installed once per process.
#include "vex_client/src/lib/console_logger.h"

#include <gtest/gtest.h>

#include "support/AsioRun.h"
#include "support/FakeVexServer.h"
#include "vex_client/src/lib/vex_client.h"

namespace {

using vex_client::VexClient;

TEST(ConsoleLoggerTest, FirstConnectInstallsItOnceAtInfoLevel) {
  FakeVexServer server;
  testing::internal::CaptureStdout();
  bool connected = RunAsio([&]() -> boost::asio::awaitable<bool> {
    auto first = co_await VexClient::connect(server.address(), 10);
    auto second = co_await VexClient::connect(server.address(), 10);
    co_return first && second;
  });
  vex_client::log::write(vex_client::log::Level::Info, "t", "an info line");
  vex_client::log::write(vex_client::log::Level::Warn, "t", "a warning");
  vex_client::log::write(vex_client::log::Level::Debug, "t", "a debug line");
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(connected);
  EXPECT_EQ(out, "[INFO] an info line\n[WARN] a warning\n");
  EXPECT_EQ(vex_client::log::max_level(), vex_client::log::Level::Info);
  EXPECT_FALSE(vex_client::log::install_sink(std::make_unique<vex_client::ConsoleLogger>()));
}

}  // namespace
