#include "uv/dns_uv_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "uv/uv_poll.h"

namespace korva::dns {
namespace {

// The messages of the loop's own lines, in the order written.
std::vector<std::string> LoopLines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const LogCapture::Line& line : log.lines()) {
    if (line.message.rfind("DnsUvLoop", 0) == 0) out.push_back(line.message);
  }
  return out;
}

// Handles on the loop that would keep uv_loop_close from succeeding.
int RegisteredHandles(uv_loop_t* loop) {
  int count = 0;
  uv_walk(loop, [](uv_handle_t*, void* arg) { ++*static_cast<int*>(arg); }, &count);
  return count;
}

TEST(DnsUvLoopTest, StartStopCycleLogsItsSequenceAndLeavesNoHandle) {
  LogCapture log;
  {
    DnsUvLoop loop;
    ASSERT_EQ(loop.Init(), 0);
    ASSERT_EQ(loop.StartLoopThread(), 0);
    EXPECT_TRUE(loop.IsRunning());
    std::promise<void> running;  // the thread's first line is written by now
    loop.PostTask([&] { running.set_value(); });
    running.get_future().wait();
    EXPECT_EQ(loop.StopLoopThread(), 0);
    EXPECT_FALSE(loop.IsRunning());
    EXPECT_EQ(RegisteredHandles(loop.GetLoop()), 0);
    EXPECT_EQ(uv_loop_alive(loop.GetLoop()), 0);
  }
  std::vector<std::string> lines = LoopLines(log);
  ASSERT_EQ(lines.size(), 7u) << log.Dump();
  EXPECT_EQ(lines[0], "DnsUvLoop::Init: success");
  std::multiset<std::string> started(lines.begin() + 1, lines.begin() + 3);
  EXPECT_EQ(started, (std::multiset<std::string>{"DnsUvLoop::StartLoopThread: success",
                                                  "DnsUvLoop: thread started"}));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            (std::vector<std::string>{"DnsUvLoop::StopLoopThread: stopping",
                                      "DnsUvLoop: uv_run exited, rc=1",
                                      "DnsUvLoop: async handle closed",
                                      "DnsUvLoop::StopLoopThread: stopped"}));
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, "DnsUvLoop: async handle closed"));
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_WARN, "DnsUvLoop")) << log.Dump();
}

TEST(DnsUvLoopTest, StartWithoutInitStartsNoThread) {
  LogCapture log;
  DnsUvLoop loop;
  EXPECT_EQ(loop.StartLoopThread(), -1);
  EXPECT_FALSE(loop.IsRunning());
  EXPECT_EQ(loop.GetLoop(), nullptr);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "DnsUvLoop::StartLoopThread: not initialized"));
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_INFO, "DnsUvLoop: thread started"));
}

TEST(DnsUvLoopTest, InitThenDestructionWritesNoStopLine) {
  LogCapture log;
  { DnsUvLoop loop; ASSERT_EQ(loop.Init(), 0); }
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_INFO, "DnsUvLoop::StopLoopThread")) << log.Dump();
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_WARN, "DnsUvLoop")) << log.Dump();
}

TEST(DnsUvLoopTest, StopWithoutThreadStillClosesTheAsyncHandle) {
  LogCapture log;
  DnsUvLoop loop;
  ASSERT_EQ(loop.Init(), 0);
  EXPECT_EQ(loop.StopLoopThread(), 0);
  EXPECT_FALSE(loop.IsRunning());
  EXPECT_TRUE(log.Has(KORVA_LOG_DEBUG, "DnsUvLoop: async handle closed"));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "DnsUvLoop::StopLoopThread: stopped"));
  EXPECT_FALSE(log.HasPrefix(KORVA_LOG_INFO, "DnsUvLoop: uv_run exited"));
}

TEST(DnsUvLoopTest, TaskPostedBeforeStartRunsFirstOnTheLoopThread) {
  DnsUvLoop loop;
  ASSERT_EQ(loop.Init(), 0);
  std::vector<std::string> order;  // touched by the loop thread only until the stop
  std::thread::id first_thread;
  loop.PostTask([&] {
    order.push_back("before start");
    first_thread = std::this_thread::get_id();
  });
  ASSERT_EQ(loop.StartLoopThread(), 0);
  std::promise<void> ran;
  loop.PostTask([&] {
    order.push_back("after start");
    ran.set_value();
  });
  ran.get_future().wait();
  loop.StopLoopThread();
  EXPECT_EQ(order, (std::vector<std::string>{"before start", "after start"}));
  EXPECT_NE(first_thread, std::this_thread::get_id());
  EXPECT_NE(first_thread, std::thread::id());
}

TEST(DnsUvLoopTest, TasksFromFourThreadsRunOnceEachInPostingOrder) {
  constexpr int kThreads = 4;
  constexpr int kTasks = 2000;
  DnsUvLoop loop;
  ASSERT_EQ(loop.Init(), 0);
  ASSERT_EQ(loop.StartLoopThread(), 0);
  std::vector<std::pair<int, int>> ran;  // (poster, sequence), loop thread only
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) loop.PostTask([&ran, t, i] { ran.emplace_back(t, i); });
    });
  }
  for (std::thread& poster : posters) poster.join();
  std::promise<void> drained;
  loop.PostTask([&] { drained.set_value(); });
  drained.get_future().wait();
  loop.StopLoopThread();

  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kTasks));
  std::map<int, int> next;
  for (const auto& [poster, sequence] : ran) {
    ASSERT_EQ(sequence, next[poster]) << "poster " << poster;
    ++next[poster];
  }
}

// A datagram that reaches a polled socket after the loop thread has left
// uv_run: the stopping thread's no-wait pass delivers it.
TEST(DnsUvLoopTest, DatagramAfterStopRequestIsHandledOnTheStoppingThread) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  std::atomic<bool> sent{false};
  LogCapture log([&](const LogCapture::Line& line) {
    if (line.message.rfind("DnsUvLoop: uv_run exited", 0) == 0) {
      sent = send(pair[1], "q", 1, 0) == 1;
    }
  });

  struct Reader {
    int fd;
    std::vector<std::thread::id> threads;
  } reader{pair[0], {}};
  {
    DnsUvLoop loop;
    ASSERT_EQ(loop.Init(), 0);
    UvHandlePtr<UvPoll> poll(new UvPoll(&reader));
    ASSERT_EQ(poll->Init(loop.GetLoop(), pair[0]), 0);
    poll->onReadable = [](void* owner) {
      auto* self = static_cast<Reader*>(owner);
      char byte;
      while (recv(self->fd, &byte, 1, 0) == 1) self->threads.push_back(std::this_thread::get_id());
    };
    ASSERT_EQ(poll->Start(UV_READABLE), 0);
    ASSERT_EQ(loop.StartLoopThread(), 0);
    loop.StopLoopThread();
    poll->Stop();
  }  // the poll is let go of, then the loop delivers its close and closes
  close(pair[0]);
  close(pair[1]);

  EXPECT_TRUE(sent);
  EXPECT_EQ(reader.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace korva::dns
