#include "ipc/MsgDispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace korva {
namespace {

using KorvaIPCModule::IPCMsg;

// Records what the dispatcher hands it, in order, as "push:<msg_id>",
// "start", "stop", "connected:<id>" and "disconnected:<id>", into a journal
// that several handlers may share.
class RecordingHandler final : public IpcMsgHandlerInterface2 {
 public:
  RecordingHandler(std::string name, std::shared_ptr<std::vector<std::string>> journal)
      : name_(std::move(name)), journal_(std::move(journal)) {}
  ~RecordingHandler() = default;

  void Push(const IPCMsg& msg) override { Note("push:" + msg.msg_id()); }
  void Start() override { Note("start"); }
  void Stop() override { Note("stop"); }
  void SetServer(std::shared_ptr<IpcServerInterface>) override {}
  void OnClientConnected(const std::string& id) override { Note("connected:" + id); }
  void OnClientDisconnected(const std::string& id) override { Note("disconnected:" + id); }

 private:
  void Note(const std::string& what) { journal_->push_back(name_ + " " + what); }

  std::string name_;
  std::shared_ptr<std::vector<std::string>> journal_;
};

// Stands in for a client's stream; only its address matters here.
class FakeStream final : public IpcServerStream {
 public:
  void OnDone() override {}
};

IPCMsg Named(const std::string& msgId) {
  IPCMsg msg;
  msg.set_msg_id(msgId);
  msg.set_source("4.mod");
  return msg;
}

class MsgDispatcherTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingHandler> MakeHandler(const std::string& name) {
    return std::make_shared<RecordingHandler>(name, journal_);
  }

  std::shared_ptr<std::vector<std::string>> journal_ =
      std::make_shared<std::vector<std::string>>();
  MsgDispatcher dispatcher_;
  LogCapture log_;
};

TEST_F(MsgDispatcherTest, HandlerOfTheNameWinsOverTheDefault) {
  dispatcher_.SetDefaultHandler(MakeHandler("default"));
  dispatcher_.SetHandler("CORE_CMD_X", MakeHandler("x"));

  dispatcher_.DispatchMsg(Named("CORE_CMD_X"));
  dispatcher_.DispatchMsg(Named("CORE_CMD_Y"));
  dispatcher_.DispatchMsg(Named("core_cmd_x"));  // names compare exactly

  EXPECT_EQ(*journal_, (std::vector<std::string>{"x push:CORE_CMD_X", "default push:CORE_CMD_Y",
                                                 "default push:core_cmd_x"}));
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO,
                       "Dispatch msg successfully. src module(4.mod), msg id(CORE_CMD_Y),msg type(0)"));
}

TEST_F(MsgDispatcherTest, WithoutAnyHandlerTheMessageIsDroppedWithAWarning) {
  dispatcher_.SetHandler("OTHER", MakeHandler("other"));
  dispatcher_.DispatchMsg(Named("CORE_CMD_X"));

  EXPECT_TRUE(journal_->empty());
  EXPECT_TRUE(log_.Has(KORVA_LOG_WARN,
                       "Dispatch msg failed cannot find handler. src module(4.mod), msg id(CORE_CMD_X)"));
}

TEST_F(MsgDispatcherTest, ASecondHandlerForANameReplacesAndReleasesTheFirst) {
  dispatcher_.SetDefaultHandler(MakeHandler("default"));
  auto first = MakeHandler("first");
  std::weak_ptr<RecordingHandler> watch = first;
  dispatcher_.SetHandler("N", std::move(first));
  dispatcher_.SetHandler("N", MakeHandler("second"));
  EXPECT_TRUE(watch.expired());

  dispatcher_.DispatchMsg(Named("N"));
  dispatcher_.SetHandler("N", nullptr);  // an empty handler removes the name's handler
  dispatcher_.DispatchMsg(Named("N"));
  EXPECT_EQ(*journal_, (std::vector<std::string>{"second push:N", "default push:N"}));
}

TEST_F(MsgDispatcherTest, ClientsComeAndGoWithNotices) {
  dispatcher_.SetDefaultHandler(MakeHandler("default"));
  FakeStream first;
  FakeStream second;

  dispatcher_.AddClient("4", &first);
  EXPECT_TRUE(dispatcher_.HasClient("4"));
  EXPECT_TRUE(dispatcher_.GetClientState("4"));
  EXPECT_EQ(dispatcher_.GetClientResponse("4"), &first);

  // The same id again reuses the entry with the new stream and notifies again.
  dispatcher_.AddClient("4", &second);
  EXPECT_EQ(dispatcher_.GetClientResponse("4"), &second);

  dispatcher_.RemoveClient("4");
  EXPECT_FALSE(dispatcher_.HasClient("4"));
  // Unknown ids, the empty id of a stream that never sent a message too,
  // are still reported as disconnected.
  dispatcher_.RemoveClient("");

  EXPECT_EQ(*journal_, (std::vector<std::string>{"default connected:4", "default connected:4",
                                                 "default disconnected:4",
                                                 "default disconnected:"}));
}

TEST_F(MsgDispatcherTest, UnknownClientHasNoStreamAndNoState) {
  EXPECT_EQ(dispatcher_.GetClientResponse("9"), nullptr);
  EXPECT_FALSE(dispatcher_.GetClientState("9"));
  EXPECT_EQ(log_.Count(KORVA_LOG_ERROR, "Cannot find client(9)"), 2u);
}

TEST_F(MsgDispatcherTest, NoDefaultHandlerMeansNoNotices) {
  FakeStream stream;
  dispatcher_.AddClient("4", &stream);
  dispatcher_.RemoveClient("4");
  EXPECT_FALSE(dispatcher_.HasClient("4"));
  EXPECT_TRUE(journal_->empty());
}

TEST_F(MsgDispatcherTest, DefaultHandlerStartsLastAndStopsFirst) {
  dispatcher_.SetDefaultHandler(MakeHandler("default"));
  dispatcher_.SetHandler("A", MakeHandler("a"));
  dispatcher_.StartHandlers();
  dispatcher_.StopHandlers();
  EXPECT_EQ(*journal_,
            (std::vector<std::string>{"a start", "default start", "default stop", "a stop"}));
}

// A handler may ask the client table from its notices: they come after the
// table's lock is released.
TEST_F(MsgDispatcherTest, NoticesMayCallBackIntoTheClientTable) {
  class AskingHandler final : public IpcMsgHandlerInterface2 {
   public:
    explicit AskingHandler(MsgDispatcher* dispatcher) : dispatcher_(dispatcher) {}
    ~AskingHandler() = default;
    void Push(const IPCMsg&) override {}
    void Start() override {}
    void Stop() override {}
    void SetServer(std::shared_ptr<IpcServerInterface>) override {}
    void OnClientConnected(const std::string& id) override {
      seen_connected = dispatcher_->GetClientState(id);
    }
    void OnClientDisconnected(const std::string& id) override {
      seen_after_removal = dispatcher_->HasClient(id);
    }
    bool seen_connected = false;
    bool seen_after_removal = true;

   private:
    MsgDispatcher* dispatcher_;
  };
  auto handler = std::make_shared<AskingHandler>(&dispatcher_);
  dispatcher_.SetDefaultHandler(handler);
  FakeStream stream;
  dispatcher_.AddClient("4", &stream);
  dispatcher_.RemoveClient("4");
  EXPECT_TRUE(handler->seen_connected);
  EXPECT_FALSE(handler->seen_after_removal);
}

TEST(MsgDispatcherInstanceTest, OneDispatcherPerProcess) {
  EXPECT_NE(MsgDispatcher::GetInstance(), nullptr);
  EXPECT_EQ(MsgDispatcher::GetInstance().get(), MsgDispatcher::GetInstance().get());
}

}  // namespace
}  // namespace korva
