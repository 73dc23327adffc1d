#include "korva/sdk/KoMsg.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/CountedPayload.h"

namespace {

using korva::KoMsg;

TEST(KoMsgTest, EmptyMessage) {
  KoMsg msg;
  EXPECT_EQ(msg.type, korva::KO_MSG_NONE);
  EXPECT_TRUE(msg.source.empty());
  EXPECT_TRUE(msg.target.empty());
  EXPECT_FALSE(msg.payload);
}

TEST(KoMsgTest, TakesItsOwnReferenceAndNullTextsAreEmpty) {
  int freed = 0;
  {
    CountedPayload* payload = CountedPayload::Create(&freed);
    payload->AddRef();  // the creator's reference
    KoMsg msg(korva::KO_MSG_COMMAND, payload, nullptr, nullptr);
    payload->Release();
    EXPECT_EQ(freed, 0);
    EXPECT_EQ(msg.type, 2);
    EXPECT_EQ(msg.payload.Get(), payload);
    EXPECT_TRUE(msg.source.empty());
    EXPECT_TRUE(msg.target.empty());
  }
  EXPECT_EQ(freed, 1);
}

TEST(KoMsgTest, CopiesShareThePayload) {
  int freed = 0;
  {
    KoMsg original(korva::KO_MSG_EVENT, CountedPayload::Create(&freed), "src", "3.m");
    KoMsg copy(original);
    KoMsg assigned;
    assigned = original;
    const KoMsg& self = original;
    original = self;  // self-assignment changes nothing
    EXPECT_EQ(copy.payload.Get(), original.payload.Get());
    EXPECT_EQ(assigned.payload.Get(), original.payload.Get());
    EXPECT_EQ(copy.type, 3);
    EXPECT_EQ(assigned.source, "src");
    EXPECT_EQ(assigned.target, "3.m");
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);
}

TEST(KoMsgTest, MoveLeavesTypeNoneAndNoPayload) {
  int freed = 0;
  {
    KoMsg original(korva::KO_MSG_POLICY, CountedPayload::Create(&freed), "src", "m");
    KoMsg moved(std::move(original));
    EXPECT_EQ(original.type, korva::KO_MSG_NONE);
    EXPECT_FALSE(original.payload);
    EXPECT_EQ(moved.type, korva::KO_MSG_POLICY);
    EXPECT_EQ(moved.source, "src");
    EXPECT_EQ(moved.target, "m");

    KoMsg& self = moved;
    moved = std::move(self);
    EXPECT_TRUE(moved.payload);
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);
}

TEST(KoMsgTest, MoveAssignmentReleasesThePayloadHeldBefore) {
  int freed_old = 0;
  int freed_new = 0;
  KoMsg msg(korva::KO_MSG_COMMAND, CountedPayload::Create(&freed_old), "a", "");
  msg = KoMsg(korva::KO_MSG_EVENT, CountedPayload::Create(&freed_new), "b", "t");
  EXPECT_EQ(freed_old, 1);
  EXPECT_EQ(freed_new, 0);
  EXPECT_EQ(msg.type, korva::KO_MSG_EVENT);
  EXPECT_EQ(msg.source, "b");
  msg = KoMsg();
  EXPECT_EQ(freed_new, 1);
}

}  // namespace
