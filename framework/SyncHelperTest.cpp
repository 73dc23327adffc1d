#include "framework/SyncHelper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "korva/sdk/KoPayload.h"
#include "support/LogCapture.h"
#include "support/ThreadBlocked.h"

namespace {

using korva::KoMsg;
using korva::KoPayload;
using korva::SyncHelper;

// A message named `name` with the request id `uuid` (none when null) and
// the data `data`.
KoMsg Message(int32_t type, const char* name, const char* uuid, const char* data = nullptr) {
  KoPayload* payload = KoPayload::Create();
  payload->SetText(name, data, uuid);
  return KoMsg(type, payload, "source", nullptr);
}

// Gives threads that were just started the time to block in Wait.
void LetWaitersBlock() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

KoMsg Request(const char* uuid) { return Message(korva::KO_MSG_COMMAND, "CMD", uuid); }
KoMsg Answer(const char* uuid, const char* data) {
  return Message(korva::KO_MSG_EVENT, "CMD", uuid, data);
}

std::string DataOf(const KoMsg& msg) {
  return std::string(msg.payload->GetData(), msg.payload->GetDataLength());
}

TEST(SyncHelperTest, AnAnswerStoredBeforeTheWaitIsHandedOverAtOnce) {
  SyncHelper helper;
  const KoMsg request = Request("u1");
  helper.Add(request);
  LogCapture log;
  EXPECT_TRUE(helper.Notify(Answer("u1", "first")));
  // A second answer before the waiter wakes replaces the first.
  EXPECT_TRUE(helper.Notify(Answer("u1", "second")));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Notify SyncMsg, uuid(u1), id(CMD)")) << log.Dump();

  KoMsg answer;
  EXPECT_EQ(helper.Wait(request, answer, 0), SyncHelper::kAnswered);
  ASSERT_TRUE(answer.payload);
  EXPECT_EQ(DataOf(answer), "second");
  EXPECT_EQ(answer.type, korva::KO_MSG_EVENT);
  // Handed over and forgotten: the uuid is no longer pending.
  EXPECT_FALSE(helper.Notify(Answer("u1", "third")));
}

TEST(SyncHelperTest, AnAnswerFromAnotherThreadWakesTheWaiter) {
  SyncHelper helper;
  const KoMsg request = Request("u1");
  helper.Add(request);
  std::thread worker([&] { EXPECT_TRUE(helper.Notify(Answer("u1", "data"))); });
  KoMsg answer;
  EXPECT_EQ(helper.Wait(request, answer, -1), SyncHelper::kAnswered);
  worker.join();
  EXPECT_EQ(DataOf(answer), "data");
}

TEST(SyncHelperTest, TimeOutZeroChecksOnceAndALateAnswerIsNotTaken) {
  SyncHelper helper;
  const KoMsg request = Request("u1");
  helper.Add(request);
  LogCapture log;
  KoMsg answer;
  EXPECT_EQ(helper.Wait(request, answer, 0), SyncHelper::kTimeout);
  EXPECT_FALSE(answer.payload);
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "SyncHepler send failed,wait timeout id:CMD")) << log.Dump();
  // The entry went with the time-out: the late answer is an ordinary event.
  EXPECT_FALSE(helper.Notify(Answer("u1", "late")));
}

TEST(SyncHelperTest, ShutdownReleasesEveryWaiter) {
  SyncHelper helper;
  const std::vector<std::string> uuids = {"a", "b", "c"};
  std::vector<std::future<int>> results;
  for (const std::string& uuid : uuids) {
    KoMsg request = Request(uuid.c_str());
    helper.Add(request);
    results.push_back(std::async(std::launch::async, [&helper, request] {
      KoMsg answer;
      return helper.Wait(request, answer, -1);
    }));
  }
  LetWaitersBlock();
  helper.Shutdown();
  for (auto& result : results) EXPECT_EQ(result.get(), SyncHelper::kFailed);
  for (const std::string& uuid : uuids) EXPECT_FALSE(helper.Notify(Answer(uuid.c_str(), "x")));

  // Still usable afterwards, but a signalled wait now fails.
  const KoMsg request = Request("d");
  helper.Add(request);
  EXPECT_TRUE(helper.Notify(Answer("d", "x")));
  KoMsg answer;
  EXPECT_EQ(helper.Wait(request, answer, 0), SyncHelper::kFailed);
}

TEST(SyncHelperTest, RequestsWithoutAUsableUuidAreRefused) {
  SyncHelper helper;
  LogCapture log;
  KoMsg answer;

  helper.Add(KoMsg());
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Add sync msg failed,uuid is null")) << log.Dump();
  EXPECT_EQ(helper.Wait(Request(nullptr), answer, -1), SyncHelper::kFailed);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "SyncHelper wait failed,msg uuid is invalid"));
  EXPECT_FALSE(helper.Notify(Answer(nullptr, "x")));

  // An empty uuid (a module's own payload may answer "") registers nothing.
  struct EmptyUuid : KoPayload {
    const char* GetUuid() override { return ""; }
  };
  KoMsg empty(korva::KO_MSG_COMMAND, new korva::KoObject<EmptyUuid>(), "m", nullptr);
  helper.Add(empty);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Add sync msg failed, uuid is empty"));
  EXPECT_EQ(helper.Wait(empty, answer, -1), SyncHelper::kFailed);

  EXPECT_EQ(helper.Wait(Request("never-added"), answer, -1), SyncHelper::kFailed);
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Cannot find syncMsg,id:CMD  uuid(never-added)"))
      << log.Dump();
}

TEST(SyncHelperTest, ASecondAddOfAPendingUuidReleasesTheFirstWaiter) {
  SyncHelper helper;
  const KoMsg first = Request("u1");
  helper.Add(first);
  std::promise<pid_t> waiter_tid;
  auto first_result = std::async(std::launch::async, [&] {
    waiter_tid.set_value(gettid());
    KoMsg answer;
    return helper.Wait(first, answer, 60000);
  });
  ASSERT_TRUE(WaitUntilThreadBlocks(waiter_tid.get_future().get()));
  const KoMsg second = Request("u1");
  helper.Add(second);
  // Without the release the first waiter would wait out its time.
  EXPECT_EQ(first_result.get(), SyncHelper::kFailed);

  // The second request's entry survives the first waiter and gets the answer.
  EXPECT_TRUE(helper.Notify(Answer("u1", "for the second")));
  KoMsg answer;
  EXPECT_EQ(helper.Wait(second, answer, 0), SyncHelper::kAnswered);
  EXPECT_EQ(DataOf(answer), "for the second");
}

TEST(SyncHelperTest, RemoveForgetsAPendingRequest) {
  SyncHelper helper;
  const KoMsg request = Request("u1");
  helper.Add(request);
  helper.Remove("u1");
  EXPECT_FALSE(helper.Notify(Answer("u1", "x")));
  KoMsg answer;
  EXPECT_EQ(helper.Wait(request, answer, 0), SyncHelper::kFailed);
}

}  // namespace
