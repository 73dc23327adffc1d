#include "platform/CommPort.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/CommPortServer.h"
#include "platform/CommPortWire.h"
#include "platform/LastError.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

constexpr char16_t kPort[] = u"\\{0A0B0C0D-1111-2222-3333-444455556666}";

class CommPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the port admits root clients only; run as root";
    ASSERT_EQ(mkdir(comm_port_wire::PortsFolder().c_str(), 0700), 0);
  }

  // A server whose message routine answers with the status in the input's
  // first four bytes and echoes the input into the output.
  std::unique_ptr<CommPortServer> EchoServer() {
    CommPortServer::Routines routines;
    routines.connect = [this](uint32_t pid) { connected_pid_ = pid; };
    routines.disconnect = [this] { ++disconnects_; };
    routines.message = [this](const uint8_t* in, uint32_t in_length, uint8_t* out,
                              uint32_t out_length, uint32_t* returned) {
      last_input_length_ = in_length;
      *returned = std::min(in_length, out_length);
      if (*returned > 0) std::memcpy(out, in, *returned);
      NTSTATUS status = STATUS_SUCCESS;
      if (in_length >= sizeof(status)) std::memcpy(&status, in, sizeof(status));
      return status;
    };
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    std::unique_ptr<CommPortServer> server =
        CommPortServer::Create(kPort, std::move(routines), &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    return server;
  }

  TempDir temp_;
  ScopedRuntimeFolders folders_{temp_.path()};
  std::atomic<uint32_t> connected_pid_{0};
  std::atomic<int> disconnects_{0};
  std::atomic<uint32_t> last_input_length_{0};
};

TEST_F(CommPortTest, SocketIsOwnerOnlyAndNamesFoldCase) {
  std::unique_ptr<CommPortServer> server = EchoServer();
  ASSERT_NE(server, nullptr);
  struct stat st;
  ASSERT_EQ(stat(server->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(server->path(), comm_port_wire::PortsFolder() +
                                "/{0a0b0c0d-1111-2222-3333-444455556666}");
  std::unique_ptr<CommPort> port;
  EXPECT_EQ(CommPort::Connect(u"\\{0a0b0c0d-1111-2222-3333-444455556666}", &port), S_OK);
  EXPECT_EQ(connected_pid_.load(), static_cast<uint32_t>(getpid()));

  EXPECT_EQ(CommPort::Connect(u"\\..\\x", &port), HResultFromWin32(ERROR_INVALID_NAME));
  EXPECT_EQ(CommPort::Connect(u"\\{no-such-port}", &port), HResultFromWin32(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(CommPort::MayBeServed(u"\\{0a0b0c0d-1111-2222-3333-444455556666}"));
  EXPECT_FALSE(CommPort::MayBeServed(u"\\{no-such-port}"));
}

TEST_F(CommPortTest, SendCarriesStatusAndOutput) {
  std::unique_ptr<CommPortServer> server = EchoServer();
  ASSERT_NE(server, nullptr);
  std::unique_ptr<CommPort> port;
  ASSERT_EQ(CommPort::Connect(kPort, &port), S_OK);

  const uint8_t ok[6] = {0, 0, 0, 0, 4, 5};
  uint8_t out[5] = {};
  uint32_t returned = 99;
  NTSTATUS status = -1;
  EXPECT_EQ(port->SendMessage(ok, sizeof(ok), out, sizeof(out), &returned, &status), S_OK);
  EXPECT_EQ(status, STATUS_SUCCESS);
  EXPECT_EQ(returned, 5u);
  EXPECT_EQ(out[4], 4);

  // A failure status reaches the caller as the Windows error it maps to,
  // and as itself where asked for.
  const struct {
    NTSTATUS status;
    uint32_t error;
  } failures[] = {{STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
                  {STATUS_BUFFER_OVERFLOW, ERROR_MORE_DATA},
                  {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
                  {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER}};
  for (const auto& failure : failures) {
    EXPECT_EQ(port->SendMessage(&failure.status, sizeof(failure.status), nullptr, 0, &returned,
                                &status),
              HResultFromWin32(failure.error));
    EXPECT_EQ(status, failure.status);
    EXPECT_EQ(GetLastError(), failure.error);
  }

  // A datagram larger than the largest message keeps its real length.
  std::vector<uint8_t> big(comm_port_wire::kMaxBody + 100, 0);
  EXPECT_EQ(port->SendMessage(big.data(), static_cast<uint32_t>(big.size()), nullptr, 0,
                              &returned),
            S_OK);
  EXPECT_EQ(last_input_length_.load(), big.size());
  EXPECT_EQ(returned, 0u);
}

TEST_F(CommPortTest, OneClientAtATime) {
  std::unique_ptr<CommPortServer> server = EchoServer();
  ASSERT_NE(server, nullptr);
  std::unique_ptr<CommPort> first, second;
  ASSERT_EQ(CommPort::Connect(kPort, &first), S_OK);
  EXPECT_EQ(CommPort::Connect(kPort, &second), HResultFromWin32(1236));
  EXPECT_EQ(GetLastError(), 1236u);
  EXPECT_EQ(second, nullptr);

  // The first connection is unaffected; once it closes a new one succeeds.
  uint32_t returned = 0;
  const NTSTATUS fine = STATUS_SUCCESS;
  EXPECT_EQ(first->SendMessage(&fine, sizeof(fine), nullptr, 0, &returned), S_OK);
  first.reset();
  HRESULT result = HResultFromWin32(ERROR_GEN_FAILURE);
  for (int i = 0; i < 500 && result != S_OK; ++i) {
    result = CommPort::Connect(kPort, &second);
    if (result != S_OK) usleep(10000);
  }
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(disconnects_.load(), 1);
}

TEST_F(CommPortTest, MessagesAwaitTheirRepliesById) {
  std::unique_ptr<CommPortServer> server = EchoServer();
  ASSERT_NE(server, nullptr);
  uint8_t reply[8] = {};
  uint32_t reply_length = sizeof(reply);
  const int64_t short_wait = -1000000;  // 100 ms
  EXPECT_EQ(server->SendMessage("x", 1, reply, &reply_length, &short_wait),
            STATUS_PORT_DISCONNECTED);

  std::unique_ptr<CommPort> port;
  ASSERT_EQ(CommPort::Connect(kPort, &port), S_OK);
  // The client answers every message but the one reading "late", which
  // it answers only after the next has come, by then too late.
  std::thread client([&] {
    uint8_t buffer[64];
    uint32_t received = 0;
    std::vector<CommPort::MessageHeader> held;
    while (port->GetMessage(buffer, sizeof(buffer), &received) == S_OK) {
      CommPort::MessageHeader header;
      std::memcpy(&header, buffer, sizeof(header));
      const std::string body(reinterpret_cast<char*>(buffer) + 16, received - 16);
      if (body == "late") {
        held.push_back(header);
        continue;
      }
      uint8_t answer[16 + 6] = {};
      CommPort::ReplyHeader reply_header{0, 0, header.message_id};
      std::memcpy(answer, &reply_header, sizeof(reply_header));
      std::memcpy(answer + 16, body.data(), std::min<size_t>(body.size(), 6));
      port->ReplyMessage(answer, 16 + static_cast<uint32_t>(std::min<size_t>(body.size(), 6)));
      for (const auto& late : held) {
        CommPort::ReplyHeader late_header{0, 0, late.message_id};
        port->ReplyMessage(&late_header, sizeof(late_header));
      }
      held.clear();
    }
    EXPECT_EQ(GetLastError(), 995u);
  });

  EXPECT_EQ(server->SendMessage("late", 4, reply, &reply_length, &short_wait), STATUS_TIMEOUT);
  EXPECT_EQ(reply_length, 0u);
  reply_length = sizeof(reply);
  const int64_t long_wait = -100000000;  // 10 s, a bound that is never reached
  EXPECT_EQ(server->SendMessage("abc", 3, reply, &reply_length, &long_wait), STATUS_SUCCESS);
  EXPECT_EQ(reply_length, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 3), "abc");

  // A reply longer than the buffer keeps its real length; only what fits
  // is copied.
  reply_length = 4;
  EXPECT_EQ(server->SendMessage("abcdef", 6, reply, &reply_length, &long_wait), STATUS_SUCCESS);
  EXPECT_EQ(reply_length, 6u);

  // Several senders wait at once, each for its own reply.
  std::vector<std::thread> senders;
  std::atomic<int> matched{0};
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([&, i] {
      const std::string text = "m" + std::to_string(i);
      uint8_t own[8] = {};
      uint32_t own_length = sizeof(own);
      if (server->SendMessage(text.data(), static_cast<uint32_t>(text.size()), own, &own_length,
                              &long_wait) == STATUS_SUCCESS &&
          std::string(reinterpret_cast<char*>(own), own_length) == text) {
        ++matched;
      }
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(matched.load(), 8);

  // A message without reply buffer returns once sent.
  EXPECT_EQ(server->SendMessage("note", 4, nullptr, nullptr, &long_wait), STATUS_SUCCESS);

  port->CancelIo();
  client.join();
}

TEST_F(CommPortTest, CancelEndsABlockedReceive) {
  std::unique_ptr<CommPortServer> server = EchoServer();
  ASSERT_NE(server, nullptr);
  std::unique_ptr<CommPort> port;
  ASSERT_EQ(CommPort::Connect(kPort, &port), S_OK);
  std::atomic<HRESULT> result{S_OK};
  std::thread receiver([&] {
    uint8_t buffer[64];
    uint32_t received = 0;
    result = port->GetMessage(buffer, sizeof(buffer), &received);
  });
  port->CancelIo();
  receiver.join();
  EXPECT_EQ(result.load(), HResultFromWin32(995));
}

TEST_F(CommPortTest, StrayFileKeepsThePortFromOpeningAndDeadPortsAreReplaced) {
  const std::string path = *comm_port_wire::SocketPath(kPort);
  std::ofstream(path) << "stray";
  NTSTATUS status = STATUS_SUCCESS;
  EXPECT_EQ(CommPortServer::Create(kPort, {}, &status), nullptr);
  EXPECT_EQ(status, STATUS_OBJECT_NAME_COLLISION);
  std::ifstream stray(path);
  std::string content;
  stray >> content;
  EXPECT_EQ(content, "stray");
  ASSERT_EQ(unlink(path.c_str()), 0);

  // A socket nobody serves any more (its server was killed) is replaced.
  {
    std::unique_ptr<CommPortServer> server = EchoServer();
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(rename(path.c_str(), (path + ".kept").c_str()), 0);
  }
  ASSERT_EQ(rename((path + ".kept").c_str(), path.c_str()), 0);
  std::unique_ptr<CommPortServer> again = EchoServer();
  EXPECT_NE(again, nullptr);
}

TEST_F(CommPortTest, FolderOthersCanReachIsRefused) {
  ASSERT_EQ(chmod(comm_port_wire::PortsFolder().c_str(), 0755), 0);
  NTSTATUS status = STATUS_SUCCESS;
  EXPECT_EQ(CommPortServer::Create(kPort, {}, &status), nullptr);
  EXPECT_EQ(status, STATUS_ACCESS_DENIED);
}

}  // namespace
