#include "korva/sdk/KoPayload.h"

#include <gtest/gtest.h>

#include <string>

#include "korva/sdk/KoObjectPtr.h"

namespace {

using korva::KoObjectPtr;
using korva::KoPayload;

TEST(KoPayloadTest, NewPayloadIsEmpty) {
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  ASSERT_TRUE(payload);
  ASSERT_NE(payload->GetMsgId(), nullptr);
  EXPECT_STREQ(payload->GetMsgId(), "");
  EXPECT_EQ(payload->GetData(), nullptr);
  EXPECT_EQ(payload->GetDataLength(), 0u);
  EXPECT_EQ(payload->GetUuid(), nullptr);
  EXPECT_EQ(payload->GetErrorCode(), 0);
}

TEST(KoPayloadTest, SetTextTakesTextUpToItsNul) {
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  payload->SetText("CORE_CMD_X", "{\"a\":1}", "req-1");
  EXPECT_STREQ(payload->GetMsgId(), "CORE_CMD_X");
  EXPECT_EQ(std::string(payload->GetData(), payload->GetDataLength()), "{\"a\":1}");
  EXPECT_STREQ(payload->GetUuid(), "req-1");

  // A null text empties the data; a null uuid keeps the earlier one.
  payload->SetText("CORE_EVT_Y", nullptr, nullptr);
  EXPECT_STREQ(payload->GetMsgId(), "CORE_EVT_Y");
  EXPECT_EQ(payload->GetData(), nullptr);
  EXPECT_EQ(payload->GetDataLength(), 0u);
  EXPECT_STREQ(payload->GetUuid(), "req-1");
}

TEST(KoPayloadTest, SetDataKeepsEmbeddedNulBytes) {
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  const char bytes[] = {'a', '\0', 'b', '\0'};
  payload->SetData("MSG", bytes, sizeof(bytes));
  ASSERT_EQ(payload->GetDataLength(), 4u);
  EXPECT_EQ(std::string(payload->GetData(), 4), std::string(bytes, 4));
  EXPECT_EQ(payload->GetUuid(), nullptr);

  payload->SetData("MSG", nullptr, 10);
  EXPECT_EQ(payload->GetData(), nullptr);
  EXPECT_EQ(payload->GetDataLength(), 0u);
}

TEST(KoPayloadTest, UuidAndErrorCode) {
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  payload->SetUuid(nullptr);
  EXPECT_EQ(payload->GetUuid(), nullptr);
  payload->SetUuid("u-1");
  payload->SetUuid(nullptr);
  EXPECT_STREQ(payload->GetUuid(), "u-1");
  payload->SetErrorCode(4);
  EXPECT_EQ(payload->GetErrorCode(), 4);
}

}  // namespace
