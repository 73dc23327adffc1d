#include "pending_requests.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "support/LogCapture.h"

namespace korva::dns {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Message(uint16_t id, const std::string& name, uint16_t type = 0x41) {
  Bytes m = {uint8_t(id >> 8), uint8_t(id), 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  while (start <= name.size()) {
    const size_t dot = std::min(name.find('.', start), name.size());
    m.push_back(static_cast<uint8_t>(dot - start));
    m.insert(m.end(), name.begin() + start, name.begin() + dot);
    start = dot + 1;
  }
  m.insert(m.end(), {0, uint8_t(type >> 8), uint8_t(type), 0, 1});
  return m;
}

struct Fixture {
  std::chrono::steady_clock::time_point now{};
  PendingRequests table{[this] { return now; }};
  const DnsTarget upstream{"10.0.0.53", kFamilyIpv4};

  uint16_t Send(const std::string& name, uint16_t clientId) {
    const uint16_t id = *table.NextProxyTxnId();
    PendingRequest request;
    request.originalTxnId = clientId;
    request.target = upstream;
    const Bytes query = Message(id, name);
    request.question = QuestionOf(query.data(), query.size());
    table.Cache(request, id);
    return id;
  }
};

TEST(PendingRequestsTest, IdsAreUniqueAmongPendingAndNeverZero) {
  Fixture f;
  std::set<uint16_t> ids;
  for (int i = 0; i < 65535; ++i) {
    const uint16_t id = f.Send("a.test", 7);
    EXPECT_NE(id, 0);
    EXPECT_TRUE(ids.insert(id).second);
  }
  EXPECT_FALSE(f.table.NextProxyTxnId());
}

// No state of the process tells the next id: a forked copy of the table
// (the proxy's process image as another process may hold it) draws other
// ids than the original.
TEST(PendingRequestsTest, AForkedCopyDrawsOtherIds) {
  Fixture f;
  f.Send("warm.test", 1);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  uint16_t ids[16];
  if (child == 0) {
    for (uint16_t& id : ids) id = *f.table.NextProxyTxnId();
    _exit(write(pipe_fds[1], ids, sizeof(ids)) == sizeof(ids) ? 0 : 1);
  }
  close(pipe_fds[1]);
  for (uint16_t& id : ids) id = *f.table.NextProxyTxnId();
  uint16_t child_ids[16];
  EXPECT_EQ(read(pipe_fds[0], child_ids, sizeof(child_ids)), ssize_t(sizeof(child_ids)));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_NE(std::vector<uint16_t>(ids, ids + 16), std::vector<uint16_t>(child_ids, child_ids + 16));
}

TEST(PendingRequestsTest, OnlyTheRightAnswerIsTaken) {
  Fixture f;
  LogCapture log;
  const uint16_t first = f.Send("Host.Corp.test", 0x1111);
  const uint16_t second = f.Send("host.corp.test", 0x1111);
  ASSERT_NE(first, second);

  const Bytes answer = Message(first, "HOST.corp.test");
  EXPECT_FALSE(f.table.TakeAnswer(answer.data(), answer.size(), {"10.0.0.54", kFamilyIpv4}));
  const Bytes other = Message(first, "other.test");
  EXPECT_FALSE(f.table.TakeAnswer(other.data(), other.size(), f.upstream));
  const Bytes otherType = Message(first, "host.corp.test", 0x61);
  EXPECT_FALSE(f.table.TakeAnswer(otherType.data(), otherType.size(), f.upstream));
  EXPECT_EQ(log.Count(KORVA_LOG_WARN, "RecvFd::OnDnsResponse: response for proxyTxnId=" +
                                          std::to_string(first) +
                                          " does not match its request (from 10.0.0.53), "
                                          "response dropped"),
            2u);

  std::optional<PendingRequest> taken = f.table.TakeAnswer(answer.data(), answer.size(), f.upstream);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->originalTxnId, 0x1111);
  EXPECT_FALSE(f.table.TakeAnswer(answer.data(), answer.size(), f.upstream));  // once only
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "RecvFd::OnDnsResponse: no pending request for proxyTxnId=" +
                                          std::to_string(first) + ", response dropped"));

  // An answer after 30 s finds nothing, and the entry goes.
  f.now += PendingRequests::kMaxWait;
  const Bytes late = Message(second, "host.corp.test");
  EXPECT_FALSE(f.table.TakeAnswer(late.data(), late.size(), f.upstream));
  f.table.Expire();
  EXPECT_EQ(f.table.size(), 0u);
}

TEST(PendingRequestsTest, QuestionsThatCannotBeRead) {
  const Bytes good = Message(1, "a.test");
  EXPECT_FALSE(QuestionOf(good.data(), good.size()).empty());
  EXPECT_EQ(QuestionOf(good.data(), good.size() - 1), "");  // class cut short
  Bytes pointer = good;
  pointer[12] = 0xC0;
  EXPECT_EQ(QuestionOf(pointer.data(), pointer.size()), "");
  Bytes none = good;
  none[5] = 0;
  EXPECT_EQ(QuestionOf(none.data(), none.size()), "");
}

}  // namespace
}  // namespace korva::dns
