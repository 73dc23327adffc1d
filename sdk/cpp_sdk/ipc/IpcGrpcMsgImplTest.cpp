#include "ipc/IpcGrpcMsgImpl.h"

#include <gtest/gtest.h>

#include <memory>

namespace korva {
namespace {

using KorvaIPCModule::IPCMsg;

TEST(IpcGrpcMsgImplTest, DefaultMessageReportsNothing) {
  std::shared_ptr<GrpcMsgInterface> wrapper = std::make_shared<IpcGrpcMsgImpl>(IPCMsg());
  EXPECT_EQ(wrapper->GetType(), 0);
  EXPECT_EQ(wrapper->GetUid(), "");
  EXPECT_EQ(wrapper->GetSource(), "");
  EXPECT_EQ(wrapper->GetMsgId(), "");
  EXPECT_EQ(wrapper->GetByteSize(), 0u);
}

TEST(IpcGrpcMsgImplTest, ReportsTheFieldsAndTheWholeSerializedSize) {
  IPCMsg msg;
  msg.set_type(IPCMsg::EVENT);
  std::shared_ptr<GrpcMsgInterface> wrapper = std::make_shared<IpcGrpcMsgImpl>(msg);
  EXPECT_EQ(wrapper->GetType(), 3);
  EXPECT_EQ(wrapper->GetByteSize(), 2u);

  msg.set_uid("u-1");
  msg.set_source("4.mod");
  msg.set_msg_id("CORE_EVT_X");
  msg.add_content("12345");
  wrapper = std::make_shared<IpcGrpcMsgImpl>(msg);
  EXPECT_EQ(wrapper->GetUid(), "u-1");
  EXPECT_EQ(wrapper->GetSource(), "4.mod");
  EXPECT_EQ(wrapper->GetMsgId(), "CORE_EVT_X");
  // type 2 + uid 5 + source 7 + msg_id 12 + content 7
  EXPECT_EQ(wrapper->GetByteSize(), 33u);
}

TEST(IpcGrpcMsgImplTest, HoldsItsOwnCopySharedByItsHolders) {
  IPCMsg msg;
  msg.set_uid("before");
  std::shared_ptr<GrpcMsgInterface> wrapper = std::make_shared<IpcGrpcMsgImpl>(msg);
  std::shared_ptr<GrpcMsgInterface> other_holder = wrapper;

  msg.set_uid("after");
  EXPECT_EQ(wrapper->GetUid(), "before");

  wrapper->GetMsg()->set_uid("changed");
  EXPECT_EQ(other_holder->GetUid(), "changed");
  EXPECT_EQ(other_holder->GetMsg(), wrapper->GetMsg());
}

}  // namespace
}  // namespace korva
