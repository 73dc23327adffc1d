// The main control loop on a runtime of the test's own: commands queued
// beyond the channel's capacity, and the pause after a failed accept.
#include "handler/main_control_loop.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "korva/module_callback.h"
#include "support/Eventually.h"
#include "support/FakeModuleHost.h"
#include "support/HostLines.h"
#include "support/LoopbackClient.h"
#include "support/LoopbackPorts.h"
#include "support/RecordingModuleServices.h"

namespace korva::handler {
namespace {

class MainControlLoopTest : public testing::Test {
 protected:
  MainControlLoopTest() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~MainControlLoopTest() override {
    work_.reset();
    io_.stop();
    for (std::thread& thread : threads_) thread.join();
  }

  // Launches the loop with a policy of three free ports and no dashboard.
  void Launch(bool feature_on, AcceptPause pause = timed_accept_pause(kAcceptRetryPause),
              std::function<boost::asio::any_io_executor()> connection_executor = nullptr) {
    const auto first = static_cast<uint16_t>(FreePortRange(3));
    LoopInputs inputs;
    inputs.module_id = "llm";
    inputs.policy.proxy.port_start = first;
    inputs.policy.proxy.port_end = static_cast<uint16_t>(first + 2);
    inputs.policy.dashboard.enabled = false;
    inputs.callback =
        std::make_shared<CallbackSlot>(std::make_shared<ModuleCallback>(&host_, "llm"));
    inputs.control = std::move(channel_.receiver);
    inputs.feature_on = feature_on;
    inputs.services = std::make_shared<RecordingModuleServices>();
    inputs.runtime = io_.get_executor();
    inputs.blocking = blocking_.get_executor();
    inputs.accept_pause = std::move(pause);
    inputs.connection_executor = std::move(connection_executor);
    launch_main_control_loop(std::move(inputs));
  }

  std::vector<std::string> Texts() const { return lines_.Texts(); }
  size_t Count(const std::string& text) const { return lines_.Count(text); }
  bool WaitFor(const std::string& text, size_t count = 1) const {
    return lines_.WaitFor(text, count);
  }
  // The lines, one a line, with every port number after "127.0.0.1:" or
  // "port " written as P: which port of the range was free varies.
  std::string Normalized() const {
    std::string text;
    for (std::string line : Texts()) {
      for (const std::string marker : {"127.0.0.1:", "port "}) {
        const size_t at = line.find(marker);
        if (at != std::string::npos) line = line.substr(0, at + marker.size()) + "P";
      }
      text += line + "\n";
    }
    return text;
  }
  void Shutdown() {
    channel_.sender.send(ControlCommand::kShutdown);
    EXPECT_TRUE(WaitFor("Shutdown command received, exiting main loop"));
  }

  FakeModuleHost host_;
  HostLines lines_{host_, "llm"};
  // A context for the connections, when a test gives one. It goes after
  // io_: an accept still waiting there holds a socket of it.
  boost::asio::io_context connections_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  boost::asio::thread_pool blocking_{1};
  std::vector<std::thread> threads_;
  ControlChannel channel_ = make_control_channel();
};

TEST_F(MainControlLoopTest, SeventeenQueuedCommandsGiveOneLagLineThenSixteenInOrder) {
  // The oldest, lost to the lag, would have ended the loop.
  channel_.sender.send(ControlCommand::kShutdown);
  for (int i = 0; i < 8; ++i) {
    channel_.sender.send(ControlCommand::kEnable);
    channel_.sender.send(ControlCommand::kDisable);
  }
  Launch(false);
  // Each start reads the trust store: a wait of its own for each round.
  for (size_t rounds = 1; rounds <= 8; ++rounds) {
    ASSERT_TRUE(WaitFor("Proxy and dashboard servers stopped", rounds)) << Normalized();
  }
  std::string expected =
      "[llm] Feature disabled, waiting for enable signal...\n"
      "[llm] Control channel lagged by 1 messages\n";
  for (int i = 0; i < 8; ++i) {
    expected +=
        "[llm] Enable command received, starting proxy...\n"
        "[llm] Proxy listening on 127.0.0.1:P\n"
        "[llm] Proxy server restarted on port P\n"
        "[llm] Disable command received, stopping proxy...\n"
        "[llm] Proxy and dashboard servers stopped\n";
  }
  EXPECT_EQ(Normalized(), expected);
  Shutdown();
}

TEST_F(MainControlLoopTest, AClosedChannelEndsTheLoopAndItsListener) {
  Launch(true);
  const uint16_t port = lines_.WaitForPort("Proxy server started on port ");
  ASSERT_NE(port, 0);
  { ControlSender gone = std::move(channel_.sender); }
  ASSERT_TRUE(WaitFor("Control channel closed, exiting"));
  EXPECT_TRUE(Eventually([&] { return !LoopbackClient(port).connected(); }));
}

// Each accepted connection is served wholly on the executor the loop is
// given for it: here a context of its own, with one thread.
TEST_F(MainControlLoopTest, EachConnectionIsServedOnTheExecutorGivenForIt) {
  auto work = boost::asio::make_work_guard(connections_);
  std::thread runner([this] { connections_.run(); });
  std::atomic<int> given{0};
  Launch(true, timed_accept_pause(kAcceptRetryPause), [&] {
    ++given;
    return boost::asio::any_io_executor(connections_.get_executor());
  });
  const uint16_t port = lines_.WaitForPort("Proxy server started on port ");
  ASSERT_NE(port, 0);
  {
    LoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.Send("ping"));
    EXPECT_EQ(client.Read(4), "ping");
  }
  // Asked for once the connection was there, not for a waiting accept.
  EXPECT_EQ(given.load(), 1);
  Shutdown();
  work.reset();
  connections_.stop();
  runner.join();
}

// Lowers the descriptor limit of the process to what is open now, so the
// next accept fails with EMFILE; restores it when it goes.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = dup(0);
    close(lowest_free);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &low);
  }
  ~DescriptorsExhausted() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// A client socket made before the descriptors run out, connected after.
class PendingClient {
 public:
  PendingClient() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~PendingClient() { close(fd_); }
  bool Connect(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  uint16_t local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

 private:
  int fd_;
};

TEST_F(MainControlLoopTest, AfterAFailedAcceptTheLoopPausesAndServesCommandsMeanwhile) {
  std::mutex mutex;
  std::vector<std::function<void()>> resumes;
  auto resume_at = [&](size_t at) {
    std::lock_guard<std::mutex> lock(mutex);
    return resumes[at];
  };
  auto paused = [&](size_t count) {
    return Eventually([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return resumes.size() == count;
    });
  };
  Launch(true, [&](boost::asio::any_io_executor, std::function<void()> resume) {
    std::lock_guard<std::mutex> lock(mutex);
    resumes.push_back(std::move(resume));
  });
  const uint16_t port = lines_.WaitForPort("Proxy server started on port ");
  ASSERT_NE(port, 0);
  // One line for each time the descriptors run out, with the limit and the
  // connections open.
  const std::string failure =
      "Accept error: Too many open files: new connections wait queued until descriptors are "
      "free (descriptor limit ";
  auto failures = [&] { return lines_.CountContaining(failure); };

  // While the pause lasts the failing accept is not retried, and a command
  // is served.
  PendingClient first;
  {
    DescriptorsExhausted exhausted;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(Eventually([&] { return failures() == 1; }));
    ASSERT_TRUE(paused(1));
    // Retried while they are still out: the client stays queued, and no
    // second line is written.
    resume_at(0)();
    ASSERT_TRUE(paused(2));
    EXPECT_EQ(failures(), 1u);
    channel_.sender.send(ControlCommand::kDisable);
    ASSERT_TRUE(WaitFor("Proxy and dashboard servers stopped"));
    EXPECT_EQ(failures(), 1u);
  }
  channel_.sender.send(ControlCommand::kEnable);

  // The next accept comes when the pause is over.
  const uint16_t reopened = lines_.WaitForPort("Proxy server restarted on port ");
  ASSERT_NE(reopened, 0);
  PendingClient second;
  {
    DescriptorsExhausted exhausted;
    ASSERT_TRUE(second.Connect(reopened));
    ASSERT_TRUE(Eventually([&] { return failures() == 2; }));
    ASSERT_TRUE(paused(3));
  }
  EXPECT_EQ(Count("Accepted connection from: 127.0.0.1:" + std::to_string(second.local_port())),
            0u);
  resume_at(2)();
  EXPECT_TRUE(WaitFor("Accepted connection from: 127.0.0.1:" +
                      std::to_string(second.local_port())));
  EXPECT_EQ(failures(), 2u);
  Shutdown();
}

}  // namespace
}  // namespace korva::handler
