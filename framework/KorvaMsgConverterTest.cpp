#include "framework/KorvaMsgConverter.h"

#include <gtest/gtest.h>

#include <string>

#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"

namespace {

using korva::KoMsg;
using korva::KoObjectPtr;
using korva::KoPayload;
using korva::KorvaMsgConverter;
using KorvaIPCModule::IPCMsg;

KoMsg Message(int32_t type, const std::string& data, const char* uuid) {
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  payload->SetData("NAME", data.data(), static_cast<uint32_t>(data.size()), uuid);
  payload->SetErrorCode(-5);
  return KoMsg(type, payload.Get(), "3.src", "4.dst.x");
}

TEST(KorvaMsgConverterTest, EveryFieldCrossesBothWays) {
  const std::string data("a\0b", 3);
  IPCMsg wire;
  ASSERT_TRUE(KorvaMsgConverter::InProc2OutOfProc(Message(korva::KO_MSG_COMMAND, data, "u-1"),
                                                  wire));
  EXPECT_EQ(wire.type(), IPCMsg::COMMAND);
  EXPECT_EQ(wire.source(), "3.src");
  EXPECT_EQ(wire.target(), "4.dst.x");
  EXPECT_EQ(wire.msg_id(), "NAME");
  EXPECT_EQ(wire.uid(), "u-1");
  EXPECT_EQ(wire.error_code(), -5);
  ASSERT_EQ(wire.content_size(), 1);
  EXPECT_EQ(wire.content(0), data);

  KoMsg back;
  ASSERT_TRUE(KorvaMsgConverter::OutOfProc2InProc(wire, back));
  EXPECT_EQ(back.type, korva::KO_MSG_COMMAND);
  EXPECT_EQ(back.source, "3.src");
  EXPECT_EQ(back.target, "4.dst.x");
  EXPECT_STREQ(back.payload->GetMsgId(), "NAME");
  EXPECT_STREQ(back.payload->GetUuid(), "u-1");
  EXPECT_EQ(back.payload->GetErrorCode(), -5);
  ASSERT_EQ(back.payload->GetDataLength(), 3u);
  EXPECT_EQ(std::string(back.payload->GetData(), 3), data);
}

TEST(KorvaMsgConverterTest, EmptyDataUnknownTypesAndMissingContent) {
  // No data travels as one empty element, no uuid as an empty uid.
  IPCMsg wire;
  KorvaMsgConverter::InProc2OutOfProc(Message(9, "", nullptr), wire);
  EXPECT_EQ(wire.type(), IPCMsg::NONE);
  EXPECT_EQ(wire.uid(), "");
  ASSERT_EQ(wire.content_size(), 1);
  EXPECT_EQ(wire.content(0), "");

  wire.set_type(static_cast<IPCMsg::MsgType>(7));
  KoMsg back;
  ASSERT_TRUE(KorvaMsgConverter::OutOfProc2InProc(wire, back));
  EXPECT_EQ(back.type, korva::KO_MSG_NONE);
  EXPECT_EQ(back.payload->GetData(), nullptr);
  EXPECT_EQ(back.payload->GetUuid(), nullptr);

  // A message without any content element is a payload without data.
  IPCMsg bare;
  bare.set_type(IPCMsg::EVENT);
  bare.set_msg_id("KORVA_COMMAND_EXIT");
  ASSERT_TRUE(KorvaMsgConverter::OutOfProc2InProc(bare, back));
  EXPECT_EQ(back.type, korva::KO_MSG_EVENT);
  EXPECT_STREQ(back.payload->GetMsgId(), "KORVA_COMMAND_EXIT");
  EXPECT_EQ(back.payload->GetData(), nullptr);
  EXPECT_EQ(back.payload->GetDataLength(), 0u);
}

}  // namespace
