#include "vundoFlt/Process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/CommPort.h"
#include "support/Eventually.h"
#include "support/LoadedDriver.h"
#include "vundoFlt/DriverMessages.h"
#include "vundoFlt/ProcessTree.h"

namespace {

using namespace DriverMessages;

ProcessRecord Record(uint32_t pid, uint32_t ppid, uint32_t flags, const std::string& tag = "") {
  ProcessRecord record{};
  record.pid = pid;
  record.ppid = ppid;
  record.flags = flags;
  record.tagLength = static_cast<uint32_t>(tag.size());
  std::memcpy(record.tag, tag.data(), std::min<size_t>(tag.size(), kTagCapacity));
  return record;
}

std::optional<ProcessRecord> Stored(uint32_t pid) {
  ProcessRecord record{};
  record.pid = pid;
  if (!NT_SUCCESS(ProcessTree::Lookup(&record))) return std::nullopt;
  return record;
}

// The process table alone, with a client pid set by hand.
class ProcessRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ProcessTree::Start(), STATUS_SUCCESS); }
  void TearDown() override {
    ProcessTree::Stop();
    Comm::g_processPort.clientPid = 0;
  }
};

TEST_F(ProcessRulesTest, CreationRules) {
  const uint32_t client = 100;
  ProcessTree::Insert(Record(10, 1, 0x10 | 0x2 | 0x8, "tag!"));
  ProcessTree::Insert(Record(11, 1, 0x10 | 0x1 | 0x4 | 0x40, "x"));
  ProcessTree::Insert(Record(12, 1, 0x5, "outer"));
  struct Case {
    const char* what;
    uint32_t clientPid;
    uint32_t ppid;
    uint32_t flags;
    std::string tag;
  };
  const Case cases[] = {
      {"child of the client", client, client, 0x10, ""},
      {"grandchild: 0x2 and 0x8 give 0x1 and 0x4", client, 10, 0x10 | 0x2 | 0x8 | 0x1 | 0x4,
       "tag!"},
      {"0x1 and 0x4 without 0x2 and 0x8 are not inherited", client, 11, 0x10 | 0x40, "x"},
      {"outside the client's tree, a copy", client, 12, 0x5, "outer"},
      {"no client: a copy of the parent", 0, 12, 0x5, "outer"},
      {"no parent record: empty", client, 99, 0, ""},
  };
  uint32_t pid = 1000;
  for (const Case& c : cases) {
    Comm::g_processPort.clientPid = c.clientPid;
    Process::OnProcessCreation(++pid, c.ppid);
    const std::optional<ProcessRecord> record = Stored(pid);
    ASSERT_TRUE(record) << c.what;
    EXPECT_EQ(record->ppid, c.ppid) << c.what;
    EXPECT_EQ(record->flags, c.flags) << c.what;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->tag), record->tagLength), c.tag)
        << c.what;
  }
}

TEST_F(ProcessRulesTest, AForkReportedAfterTheConnectButMadeBeforeIsNotTheClients) {
  Comm::g_processPort.clientPid = 100;
  Comm::g_processPort.clientSince = 5000;
  Process::OnProcessCreation(2001, 100, 4000);
  Process::OnProcessCreation(2002, 100, 6000);
  EXPECT_EQ(Stored(2001)->flags, 0u);
  EXPECT_EQ(Stored(2002)->flags, 0x10u);
  Comm::g_processPort.clientSince = 0;
}

TEST_F(ProcessRulesTest, TagLengthIsCappedAndStoppedTableRefuses) {
  ProcessRecord record = Record(7, 1, 0x4);
  record.tagLength = 200;
  ASSERT_EQ(ProcessTree::Insert(record), STATUS_SUCCESS);
  EXPECT_EQ(Stored(7)->tagLength, 64u);
  EXPECT_EQ(ProcessTree::Delete(Record(8, 0, 0)), STATUS_NOT_FOUND);
  ProcessTree::Stop();
  ProcessRecord lookup{};
  lookup.pid = 7;
  EXPECT_EQ(ProcessTree::Lookup(&lookup), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ProcessTree::Insert(record), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ProcessTree::Delete(record), STATUS_UNSUCCESSFUL);
}

TEST_F(ProcessRulesTest, SendingWithoutClientFailsAtOnce) {
  uint8_t reply[80];
  uint32_t length = sizeof(reply);
  const int64_t timeout = -30000000;
  EXPECT_EQ(Comm::SendMessage("x", 1, reply, &length, &timeout), STATUS_INVALID_PORT_HANDLE);
}

TEST_F(ProcessRulesTest, RulesMessages) {
  ProcessTree::Insert(Record(20, 1, 0x1, "old tag"));
  auto message = std::make_unique<ProcessRulesMessage>();
  auto send = [&](uint32_t length) {
    uint32_t returned = 5;
    const NTSTATUS status = Process::OnClientMessage(
        &Comm::g_processPort, reinterpret_cast<const uint8_t*>(message.get()), length, nullptr,
        0, &returned);
    EXPECT_EQ(returned, 0u);
    return status;
  };
  std::memset(message.get(), 0, sizeof(*message));
  message->type = kProcessRules;
  EXPECT_EQ(send(sizeof(*message)), STATUS_SUCCESS) << "count 0";
  EXPECT_EQ(send(sizeof(*message) - 1), STATUS_INVALID_PARAMETER) << "short";
  message->type = kProcessCreate;
  EXPECT_EQ(send(sizeof(*message)), STATUS_INVALID_PARAMETER) << "type";

  // A record with the id of a stored one replaces it whole.
  message->type = kProcessRules;
  message->count = 1;
  message->records[0] = Record(20, 3, 0x8, "new");
  EXPECT_EQ(send(sizeof(*message)), STATUS_SUCCESS);
  const std::optional<ProcessRecord> replaced = Stored(20);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->ppid, 3u);
  EXPECT_EQ(replaced->flags, 0x8u);
  EXPECT_EQ(std::memcmp(replaced->tag, "new\0\0\0\0", 7), 0);

  // A count above what the message holds stops at its last record.
  for (uint32_t i = 0; i < ProcessRulesMessage::kCapacity; ++i) {
    message->records[i] = Record(5000 + i, 1, 0x4);
  }
  message->count = 1000;
  EXPECT_EQ(send(sizeof(*message)), STATUS_SUCCESS);
  EXPECT_TRUE(Stored(5000 + ProcessRulesMessage::kCapacity - 1));
  EXPECT_FALSE(Stored(5000 + ProcessRulesMessage::kCapacity));
}

// The driver loaded in this process, and a client on the process port that
// answers each creation as the test scripts it by pid.
class ProcessPortTest : public ::testing::Test {
 protected:
  enum class Answer { kRecord, kShort, kNone, kHeld };

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "the driver and its ports need root; run as root";
    ASSERT_EQ(driver_.Load(), STATUS_SUCCESS);
    ASSERT_EQ(CommPort::Connect(Comm::kProcessPortName, &client_), S_OK);
    reader_ = std::thread([this] { Serve(); });
  }
  void TearDown() override {
    Release();
    if (client_) client_->CancelIo();
    if (reader_.joinable()) reader_.join();
  }

  void Serve() {
    std::vector<uint8_t> buffer(8192);
    uint32_t received = 0;
    while (client_->GetMessage(buffer.data(), static_cast<uint32_t>(buffer.size()), &received) ==
           S_OK) {
      CommPort::MessageHeader header;
      std::memcpy(&header, buffer.data(), sizeof(header));
      const uint8_t* body = buffer.data() + sizeof(header);
      uint32_t type, pid;
      std::memcpy(&type, body, 4);
      std::memcpy(&pid, body + 4, 4);
      Answer answer;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        bodies_[pid] = std::vector<uint8_t>(body, static_cast<const uint8_t*>(buffer.data()) + received);
        answer = answers_.count(pid) ? answers_[pid] : Answer::kRecord;
      }
      changed_.notify_all();
      if (type != kProcessCreate || answer == Answer::kNone) continue;
      if (answer == Answer::kHeld) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return released_ || releasedPids_.count(pid) != 0; });
      }
      uint8_t reply[16 + sizeof(ProcessRecord)] = {};
      const CommPort::ReplyHeader replyHeader{0, 0, header.message_id};
      std::memcpy(reply, &replyHeader, sizeof(replyHeader));
      ProcessRecord record = Record(0, 0, 0x5, "agent");
      record.tagLength = 200;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (records_.count(pid)) record = records_[pid];
      }
      std::memcpy(reply + 16, &record, sizeof(record));
      client_->ReplyMessage(reply, answer == Answer::kShort ? sizeof(reply) - 1 : sizeof(reply));
    }
  }

  void Script(uint32_t pid, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[pid] = answer;
  }
  // The record answered for `pid` (else 0x5 with a tag of 200 bytes).
  void Script(uint32_t pid, Answer answer, const ProcessRecord& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[pid] = answer;
    records_[pid] = record;
  }
  // Waits until the driver took its `count`th answer for `pid`.
  bool WaitForStored(uint32_t pid, size_t count = 1) {
    return Eventually(
        [&] {
          size_t seen = 0;
          for (const Json::Value& e : driver_.trace().Find("Process", "SendProcessCreate")) {
            if (e["fields"]["pid"].asUInt() == pid) ++seen;
          }
          return seen >= count;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(10));
  }
  std::vector<uint8_t> Body(uint32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_[pid];
  }
  bool WaitForBody(uint32_t pid) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return bodies_.count(pid) != 0; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // Lets the held answer for `pid` go.
  void Release(uint32_t pid) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      releasedPids_.insert(pid);
    }
    changed_.notify_all();
  }

  LoadedDriver driver_;
  std::unique_ptr<CommPort> client_;
  std::thread reader_;
  std::mutex mutex_;
  std::map<uint32_t, Answer> answers_;
  std::map<uint32_t, ProcessRecord> records_;
  std::map<uint32_t, std::vector<uint8_t>> bodies_;
  std::condition_variable changed_;
  bool released_ = false;
  std::set<uint32_t> releasedPids_;
};

// Pids no process has (above the default pid_max of 4194304 is refused,
// so just below it).
constexpr uint32_t kParent = 4190000;

TEST_F(ProcessPortTest, ExecsAreAskedAndAnswersStored) {
  Script(kParent + 2, Answer::kNone);
  Script(kParent + 3, Answer::kShort);
  const std::u16string longName(1500, u'n');
  Process::OnProcessExec(kParent + 2, kParent, u"/usr/bin/silent", u"silent");
  Process::OnProcessExec(kParent + 3, kParent, u"/usr/bin/short", u"short");
  Process::OnProcessExec(kParent + 1, kParent, u"/usr/bin/agent", longName);

  // Answered while the silent one still waits: asks wait side by side.
  const Json::Value insert =
      driver_.trace().WaitFor("ProcessTree", "Insert", {{"rule.pid", std::to_string(kParent + 1)}});
  ASSERT_FALSE(insert.isNull());
  EXPECT_EQ(insert["fields"]["flags"].asString(), "0x00000005");
  const std::optional<ProcessRecord> record = Stored(kParent + 1);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->ppid, kParent);
  EXPECT_EQ(record->tagLength, 64u);
  EXPECT_EQ(std::memcmp(record->tag, "agent", 5), 0);

  // The message: 4112 bytes, names as UTF-16 cut to 1023 units.
  const std::vector<uint8_t> body = Body(kParent + 1);
  ASSERT_EQ(body.size(), sizeof(ProcessCreateMessage));
  ProcessCreateMessage message;
  std::memcpy(&message, body.data(), sizeof(message));
  EXPECT_EQ(message.type, kProcessCreate);
  EXPECT_EQ(message.pid, kParent + 1);
  EXPECT_EQ(message.ppid, kParent);
  EXPECT_EQ(std::u16string(message.imageFileName), u"/usr/bin/agent");
  EXPECT_EQ(std::u16string(message.commandLine), longName.substr(0, 1023));

  // 79 bytes and silence store nothing; the silent one after 3 s. (The
  // driver asks about the machine's other processes too; the client
  // answers those.)
  const Json::Value silent = driver_.trace().WaitFor(
      "TraceLoggingFunction", "SendProcessCreate", {{"Status", "0x00000102"}});
  ASSERT_FALSE(silent.isNull());
  EXPECT_FALSE(driver_.trace()
                   .WaitFor("TraceLoggingFunction", "SendProcessCreate", {{"Status", "0xC000000D"}})
                   .isNull());
  EXPECT_FALSE(Stored(kParent + 2));
  EXPECT_FALSE(Stored(kParent + 3));

  // Later creations are still asked.
  Process::OnProcessExec(kParent + 4, kParent, u"/usr/bin/later", u"later");
  EXPECT_FALSE(
      driver_.trace().WaitFor("ProcessTree", "Insert", {{"rule.pid", std::to_string(kParent + 4)}})
          .isNull());
}

TEST_F(ProcessPortTest, AnswerForAProcessThatEndedIsDropped) {
  Script(kParent + 5, Answer::kHeld);
  Process::OnProcessExec(kParent + 5, kParent, u"/usr/bin/gone", u"gone");
  ASSERT_TRUE(WaitForBody(kParent + 5));
  Process::OnProcessTerminate(kParent + 5);
  Release();
  // The answer is taken and dropped soon after; give it that time.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Stored(kParent + 5));
  for (const Json::Value& e : driver_.trace().Find("Process", "SendProcessCreate")) {
    EXPECT_NE(e["fields"]["pid"].asUInt(), kParent + 5);
  }
}

// Marks that hold while the answers are on their way: an exec in place
// answered with nothing keeps the record, a first exec after a fork takes
// the answer, and children forked before their parent's answer came get
// their records from it.
TEST_F(ProcessPortTest, MarksHoldAcrossExecInPlaceAndForksBeforeTheAnswer) {
  const uint32_t agent = kParent + 10, inPlace = kParent + 11, forked = kParent + 12;
  const uint32_t early = kParent + 13, late = kParent + 14, grandchild = kParent + 15;
  const ProcessRecord empty = Record(0, 0, 0);

  // The agent's record came from an answer; its exec in place is answered
  // empty and the record stays.
  ProcessTree::Insert(Record(inPlace, kParent, 0x13));
  Script(inPlace, Answer::kRecord, empty);
  Process::OnProcessExec(inPlace, kParent, u"/usr/bin/curl", u"curl");
  ASSERT_TRUE(WaitForStored(inPlace));
  EXPECT_EQ(Stored(inPlace)->flags, 0x13u);

  // A first exec after a fork takes the answer, empty as it is.
  ProcessTree::Insert(Record(kParent + 16, kParent, 0x1));
  Process::OnProcessCreation(forked, kParent + 16);
  ASSERT_EQ(Stored(forked)->flags, 0x1u);
  Script(forked, Answer::kRecord, empty);
  Process::OnProcessExec(forked, kParent + 16, u"/usr/bin/plain", u"plain");
  ASSERT_TRUE(WaitForStored(forked));
  EXPECT_EQ(Stored(forked)->flags, 0u);

  // The agent's own exec is held; one child was forked before it, one
  // after, with a grandchild; the one after execs and is asked too.
  Process::OnProcessCreation(agent, kParent);
  Process::OnProcessCreation(early, agent);
  Script(agent, Answer::kHeld, Record(0, 0, 0x13));
  Process::OnProcessExec(agent, kParent, u"/usr/bin/agent", u"agent");
  ASSERT_TRUE(WaitForBody(agent));
  Process::OnProcessCreation(late, agent);
  Process::OnProcessCreation(grandchild, late);
  EXPECT_EQ(Stored(late)->flags, 0u);
  Release(agent);
  ASSERT_TRUE(WaitForStored(agent));
  EXPECT_EQ(Stored(agent)->flags, 0x13u);
  EXPECT_EQ(Stored(late)->flags, 0x13u) << "0x1 from the answer's 0x2, 0x2 and 0x10 copied";
  EXPECT_EQ(Stored(grandchild)->flags, 0x13u);
  EXPECT_EQ(Stored(early)->flags, 0u) << "forked from the image before";

  // An answer for a child whose parent got 0x10 meanwhile is not used.
  Script(early, Answer::kRecord, Record(0, 0, 0x4, "own"));
  ProcessTree::Insert(Record(agent, kParent, 0x13));
  Process::OnProcessExec(early, agent, u"/usr/bin/child", u"child");
  EXPECT_TRUE(Body(early).empty()) << "a child of 0x10 is not asked";
  const uint32_t racing = kParent + 17;
  Process::OnProcessCreation(racing, kParent + 18);
  Script(racing, Answer::kHeld, Record(0, 0, 0x4, "own"));
  Process::OnProcessExec(racing, kParent + 18, u"/usr/bin/child", u"child");
  ASSERT_TRUE(WaitForBody(racing));
  ProcessTree::Insert(Record(kParent + 18, kParent, 0x1B, "tag"));
  Release(racing);
  ASSERT_TRUE(WaitForStored(racing));
  EXPECT_EQ(Stored(racing)->flags, 0x1Fu) << "derived: 0x1 and 0x4 from 0x2 and 0x8";
}

}  // namespace
