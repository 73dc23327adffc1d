#include "korva/payload.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace korva {
namespace {

TEST(PayloadTest, HoldsItsNameAndDataWithTheNameAsRequestId) {
  Payload* payload = Payload::create(std::string("CMD\0tail", 8), std::string("a\0b", 3));
  EXPECT_STREQ(payload->GetMsgId(), "CMD");
  EXPECT_STREQ(payload->GetUuid(), "CMD");
  EXPECT_EQ(std::string(payload->GetData(), payload->GetDataLength()), std::string("a\0b", 3));
  EXPECT_EQ(payload->GetErrorCode(), 0);
  EXPECT_EQ(payload->ref_count_for_testing().value(), 1);

  testing::internal::CaptureStdout();
  payload->AddRef();
  payload->Release();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  payload->Release();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tref_count reached 0, object released\n");
}

TEST(PayloadTest, ARequestHasARandomRequestIdOfItsOwn) {
  Payload* first = Payload::create_request("CMD", "a");
  Payload* second = Payload::create_request("CMD", "a");
  EXPECT_STREQ(first->GetMsgId(), "CMD");
  EXPECT_STRNE(first->GetUuid(), second->GetUuid());
  for (Payload* payload : {first, second}) {
    const std::string uuid = payload->GetUuid();
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    EXPECT_EQ(uuid[14], '4') << uuid;
    for (size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(uuid[dash], '-') << uuid;
  }
  testing::internal::CaptureStdout();
  first->Release();
  second->Release();
  testing::internal::GetCapturedStdout();
}

TEST(PayloadTest, EmptyDataHasLengthZeroAndAPointer) {
  Payload* payload = Payload::create("CMD", "");
  EXPECT_EQ(payload->GetDataLength(), 0u);
  EXPECT_NE(payload->GetData(), nullptr);
  testing::internal::CaptureStdout();
  payload->Release();
  testing::internal::GetCapturedStdout();
}

TEST(PayloadDeathTest, CountErrorsAbort) {
  Payload* payload = Payload::create("CMD", "");
  payload->ref_count_for_testing().set_for_testing(INT_MAX);
  EXPECT_DEATH(payload->AddRef(), "IKoBase::AddRef: refcount has overflowed");
  payload->ref_count_for_testing().set_for_testing(0);
  EXPECT_DEATH(payload->Release(), "IKoBase::Release called, but refcount was zero");
  payload->ref_count_for_testing().set_for_testing(1);
  testing::internal::CaptureStdout();
  payload->Release();
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace korva
