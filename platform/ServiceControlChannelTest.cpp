#include "platform/ServiceControlChannel.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/LastError.h"
#include "platform/ServiceTable.h"
#include "support/FileFixtures.h"
#include "support/TempDir.h"
#include "support/ThreadAsNobody.h"

namespace {

constexpr uint32_t kTimeoutMs = 10000;

bool WaitReadable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(kTimeoutMs)) == 1;
}

TEST(ServiceControlChannelTest, ARequestIsAnsweredOverAnOwnerOnlySocket) {
  TempDir tmp;
  const std::string path = tmp.Sub("service.sock");
  auto channel = ServiceControlChannel::Listen(path);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(PermissionsOf(path), 0600);

  uint32_t code = 0, result = 0;
  std::thread sender([&] {
    code = ServiceControlChannel::Send(path, {130, 5, 9}, kTimeoutMs, result);
  });
  ASSERT_TRUE(WaitReadable(channel->fd()));
  std::optional<ServiceControlChannel::Pending> pending = channel->Accept();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->request().control, 130u);
  EXPECT_EQ(pending->request().event_type, 5u);
  EXPECT_EQ(pending->request().session_id, 9u);
  pending->Reply(42);
  sender.join();
  EXPECT_EQ(code, ERROR_SUCCESS);
  EXPECT_EQ(result, 42u);

  channel.reset();
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0);
}

TEST(ServiceControlChannelTest, DeliveryFailuresHaveTheirCodes) {
  TempDir tmp;
  uint32_t result = 0;
  EXPECT_EQ(ServiceControlChannel::Send(tmp.Sub("none.sock"), {1, 0, 0}, kTimeoutMs, result),
            ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(ServiceControlChannel::Send(tmp.Sub(std::string(120, 's')), {1, 0, 0}, kTimeoutMs,
                                        result),
            ERROR_FILENAME_EXCED_RANGE);

  // A service that takes the request but never answers.
  auto silent = ServiceControlChannel::Listen(tmp.Sub("silent.sock"));
  ASSERT_NE(silent, nullptr);
  EXPECT_EQ(ServiceControlChannel::Send(tmp.Sub("silent.sock"), {1, 0, 0}, 100, result),
            ERROR_SERVICE_REQUEST_TIMEOUT);

  // A service that drops the request unanswered.
  auto dropping = ServiceControlChannel::Listen(tmp.Sub("dropping.sock"));
  ASSERT_NE(dropping, nullptr);
  uint32_t code = 0;
  std::thread sender([&] {
    code = ServiceControlChannel::Send(tmp.Sub("dropping.sock"), {1, 0, 0}, kTimeoutMs, result);
  });
  ASSERT_TRUE(WaitReadable(dropping->fd()));
  EXPECT_TRUE(dropping->Accept().has_value());
  sender.join();
  EXPECT_EQ(code, ERROR_ACCESS_DENIED);
}

TEST(ServiceControlChannelTest, ListenReplacesAStaleSocketButNothingElse) {
  TempDir tmp;
  const std::string path = tmp.Sub("service.sock");
  {
    auto first = ServiceControlChannel::Listen(path);
    ASSERT_NE(first, nullptr);
    // A run that ended without removing its socket.
    ASSERT_EQ(link(path.c_str(), tmp.Sub("kept.sock").c_str()), 0);
  }
  ASSERT_EQ(rename(tmp.Sub("kept.sock").c_str(), path.c_str()), 0);
  EXPECT_NE(ServiceControlChannel::Listen(path), nullptr);

  WriteFileBytes(tmp.Sub("plain"), "data");
  EXPECT_EQ(ServiceControlChannel::Listen(tmp.Sub("plain")), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadFileBytes(tmp.Sub("plain")), "data");
}

// The file mode keeps others out; the credential check refuses them even
// where the mode would let them in.
TEST(ServiceControlChannelTest, APeerOfAnotherAccountIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  TempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  const std::string path = tmp.Sub("service.sock");
  auto channel = ServiceControlChannel::Listen(path);
  ASSERT_NE(channel, nullptr);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);

  std::optional<uint32_t> sent;
  std::thread sender([&] {
    sent = OnThreadAsNobody([&] {
      uint32_t result = 0;
      return ServiceControlChannel::Send(path, {128, 0, 0}, kTimeoutMs, result);
    });
  });
  ASSERT_TRUE(WaitReadable(channel->fd()));
  EXPECT_FALSE(channel->Accept().has_value());
  sender.join();
  EXPECT_EQ(sent, std::optional<uint32_t>(ERROR_ACCESS_DENIED));
}

}  // namespace
