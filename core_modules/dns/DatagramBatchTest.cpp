#include "datagram_batch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/ScopedFd.h"
#include "udp_test_support.h"

namespace korva::dns {
namespace {

constexpr size_t kRoom = 64;

class DatagramBatchTest : public ::testing::Test {
 protected:
  void SendSized(size_t size, uint8_t fill) {
    const std::vector<uint8_t> bytes(size, fill);
    ASSERT_EQ(sendto(sender_.get(), bytes.data(), bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&receiverAddress_),
                     sizeof(receiverAddress_)),
              static_cast<ssize_t>(size));
  }

  sockaddr_in receiverAddress_{};
  sockaddr_in senderAddress_{};
  ScopedFd receiver_ = BoundUdp(&receiverAddress_);
  ScopedFd sender_ = BoundUdp(&senderAddress_);
  DatagramBatch batch_{kRoom};
};

TEST_F(DatagramBatchTest, EachDatagramComesWithItsSenderAndALongOneIsMarkedCut) {
  struct Case {
    size_t size;
    bool cut;
  };
  const Case cases[] = {{1, false}, {kRoom - 1, false}, {kRoom, false}, {kRoom + 1, true},
                        {1000, true}};
  uint8_t fill = 1;
  for (const Case& c : cases) SendSized(c.size, fill++);
  ASSERT_EQ(batch_.Receive(receiver_.get()), std::size(cases));
  fill = 1;
  for (size_t i = 0; i < std::size(cases); ++i, ++fill) {
    EXPECT_EQ(batch_.Size(i), cases[i].size) << i;
    EXPECT_EQ(batch_.Cut(i), cases[i].cut) << i;
    const size_t kept = std::min(cases[i].size, kRoom);
    EXPECT_EQ(std::vector<uint8_t>(batch_.Data(i), batch_.Data(i) + kept),
              std::vector<uint8_t>(kept, fill))
        << i;
    ASSERT_EQ(batch_.SourceLength(i), sizeof(sockaddr_in));
    const auto& from = reinterpret_cast<const sockaddr_in&>(batch_.Source(i));
    EXPECT_EQ(from.sin_port, senderAddress_.sin_port);
    EXPECT_EQ(from.sin_addr.s_addr, senderAddress_.sin_addr.s_addr);
  }
  EXPECT_EQ(batch_.Receive(receiver_.get()), 0u);  // nothing left, and no waiting
}

TEST_F(DatagramBatchTest, MoreThanABatchComeInTurns) {
  const size_t total = DatagramBatch::kCapacity + 3;
  for (size_t i = 0; i < total; ++i) SendSized(10, static_cast<uint8_t>(i));
  EXPECT_EQ(batch_.Receive(receiver_.get()), DatagramBatch::kCapacity);
  EXPECT_EQ(batch_.Data(0)[0], 0);
  EXPECT_EQ(batch_.Receive(receiver_.get()), 3u);
  EXPECT_EQ(batch_.Data(0)[0], DatagramBatch::kCapacity);
  EXPECT_EQ(batch_.Receive(-1), 0u);
}

}  // namespace
}  // namespace korva::dns
