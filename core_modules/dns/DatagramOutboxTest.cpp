#include "datagram_outbox.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "datagram_batch.h"
#include "platform/ScopedFd.h"
#include "udp_test_support.h"

namespace korva::dns {
namespace {

iovec Part(const std::string& text) { return {const_cast<char*>(text.data()), text.size()}; }

// Datagrams of two sockets, one of them refused by the system in the middle
// of a run: every other one arrives, in order, joined from its parts, and
// each is told of with its own note.
TEST(DatagramOutboxTest, SendsEachRunOfASocketTogetherAndTellsOfEveryDatagram) {
  sockaddr_in receiverAddress, firstAddress, secondAddress;
  ScopedFd receiver = BoundUdp(&receiverAddress);
  ScopedFd first = BoundUdp(&firstAddress);
  ScopedFd second = BoundUdp(&secondAddress);
  sockaddr_in6 wrongFamily{};
  wrongFamily.sin6_family = AF_INET6;
  wrongFamily.sin6_addr = in6addr_loopback;
  wrongFamily.sin6_port = receiverAddress.sin_port;
  const auto* to = reinterpret_cast<const sockaddr*>(&receiverAddress);

  DatagramOutbox<int> outbox;
  const std::string a = "a", one = "1", two = "2", three = "3", b = "b";
  outbox.Add(first.get(), to, sizeof(receiverAddress), {Part(a), Part(one)}, 1);
  outbox.Add(first.get(), to, sizeof(receiverAddress), {Part(a), Part(two)}, 2);
  outbox.Add(first.get(), reinterpret_cast<const sockaddr*>(&wrongFamily), sizeof(wrongFamily),
             {Part(a)}, 3);
  outbox.Add(first.get(), to, sizeof(receiverAddress), {Part(a), Part(three)}, 4);
  outbox.Add(second.get(), to, sizeof(receiverAddress), {Part(b), Part(one)}, 5);

  std::vector<std::string> told;
  outbox.Flush([&](int note, size_t bytes) {
                 told.push_back(std::to_string(note) + " sent " + std::to_string(bytes));
               },
               [&](int note, int error) {
                 EXPECT_GT(error, 0);
                 told.push_back(std::to_string(note) + " failed");
               });
  EXPECT_EQ(told, (std::vector<std::string>{"1 sent 2", "2 sent 2", "3 failed", "4 sent 2",
                                            "5 sent 2"}));
  EXPECT_TRUE(outbox.Empty());

  DatagramBatch batch(16);
  ASSERT_EQ(batch.Receive(receiver.get()), 4u);
  const char* texts[] = {"a1", "a2", "a3", "b1"};
  const in_port_t senders[] = {firstAddress.sin_port, firstAddress.sin_port,
                               firstAddress.sin_port, secondAddress.sin_port};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(batch.Data(i)), batch.Size(i)), texts[i]);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in&>(batch.Source(i)).sin_port, senders[i]) << i;
  }
}

}  // namespace
}  // namespace korva::dns
