#include "handler/control_channel.h"

#include <gtest/gtest.h>

#include <vector>

namespace korva::handler {
namespace {

using Kind = ControlReceived::Kind;

TEST(ControlChannelTest, ALaggingReceiverLearnsHowManyItMissedThenGetsTheRestInOrder) {
  ControlChannel channel = make_control_channel();
  int notified = 0;
  channel.receiver.on_ready([&] { ++notified; });
  const std::vector<ControlCommand> sent = {
      ControlCommand::kShutdown, ControlCommand::kShutdown, ControlCommand::kEnable,
      ControlCommand::kDisable,  ControlCommand::kEnable,   ControlCommand::kDisable,
      ControlCommand::kEnable,   ControlCommand::kDisable,  ControlCommand::kEnable,
      ControlCommand::kDisable,  ControlCommand::kEnable,   ControlCommand::kDisable,
      ControlCommand::kEnable,   ControlCommand::kDisable,  ControlCommand::kEnable,
      ControlCommand::kDisable,  ControlCommand::kEnable,   ControlCommand::kDisable};
  for (ControlCommand command : sent) EXPECT_TRUE(channel.sender.send(command));
  EXPECT_EQ(notified, 18);

  ControlReceived received = channel.receiver.try_receive();
  EXPECT_EQ(received.kind, Kind::kLagged);
  EXPECT_EQ(received.missed, 2u);
  for (size_t i = 2; i < sent.size(); ++i) {
    received = channel.receiver.try_receive();
    ASSERT_EQ(received.kind, Kind::kCommand);
    EXPECT_EQ(received.command, sent[i]) << i;
  }
  EXPECT_EQ(channel.receiver.try_receive().kind, Kind::kEmpty);
}

TEST(ControlChannelTest, TheReceiverSeesTheRestThenClosedOnceTheSenderIsGone) {
  ControlChannel channel = make_control_channel();
  channel.sender.send(ControlCommand::kEnable);
  { ControlSender gone = std::move(channel.sender); }
  EXPECT_EQ(channel.receiver.try_receive().kind, Kind::kCommand);
  EXPECT_EQ(channel.receiver.try_receive().kind, Kind::kClosed);
}

TEST(ControlChannelTest, ASendFailsOnceTheReceiverIsGone) {
  ControlChannel channel = make_control_channel();
  { ControlReceiver gone = std::move(channel.receiver); }
  EXPECT_FALSE(channel.sender.send(ControlCommand::kEnable));
}

}  // namespace
}  // namespace korva::handler
