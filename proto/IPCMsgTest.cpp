#include <google/protobuf/stubs/logging.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "korva_ipc.grpc.pb.h"
#include "korva_ipc.pb.h"

namespace {

using KorvaIPCModule::IPCMsg;

std::string Wire(const IPCMsg& msg) {
  std::string bytes;
  EXPECT_TRUE(msg.SerializeToString(&bytes));
  return bytes;
}

IPCMsg Parsed(const std::string& bytes) {
  IPCMsg msg;
  EXPECT_TRUE(msg.ParseFromString(bytes));
  return msg;
}

TEST(IPCMsgTest, WireTable) {
  struct Case {
    const char* what;
    IPCMsg msg;
    std::string wire;
  };
  std::vector<Case> cases;
  cases.push_back({"defaults", IPCMsg(), ""});
  {
    IPCMsg m;
    m.set_type(IPCMsg::EVENT);
    cases.push_back({"type 3 alone", m, std::string("\x08\x03", 2)});
  }
  {
    IPCMsg m;
    m.set_error_code(-1);
    cases.push_back({"error_code -1 is a ten-byte varint", m,
                     std::string("\x30\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)});
  }
  {
    IPCMsg m;
    m.add_content("");
    cases.push_back({"one empty content element", m, std::string("\x3a\x00", 2)});
  }
  {
    IPCMsg m;
    m.add_content(std::string("\x00\xff\x80", 3));
    cases.push_back({"content is bytes", m, std::string("\x3a\x03\x00\xff\x80", 5)});
  }
  {
    IPCMsg m;  // fields in number order whatever the setting order
    m.add_content("c");
    m.set_msg_id("M");
    m.set_uid("U");
    m.set_target("T");
    m.set_source("S");
    m.set_type(IPCMsg::COMMAND);
    m.set_error_code(5);
    cases.push_back({"all fields", m, "\x08\x02\x12\x01S\x1a\x01T\x22\x01U\x2a\x01M\x30\x05\x3a\x01""c"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Wire(c.msg), c.wire);
    EXPECT_EQ(c.msg.ByteSizeLong(), c.wire.size());
    EXPECT_EQ(Wire(Parsed(c.wire)), c.wire);
  }
}

TEST(IPCMsgTest, ReadBackKeepsWhatTheWireCannotShowOtherwise) {
  IPCMsg only_name = Parsed(std::string("\x2a\x01M", 3));
  EXPECT_EQ(only_name.msg_id(), "M");
  EXPECT_EQ(only_name.type(), IPCMsg::NONE);
  EXPECT_EQ(only_name.content_size(), 0);

  IPCMsg empty_element = Parsed(std::string("\x3a\x00", 2));
  ASSERT_EQ(empty_element.content_size(), 1);
  EXPECT_EQ(empty_element.content(0), "");

  EXPECT_EQ(Parsed(Wire([] {
              IPCMsg m;
              m.set_error_code(-1);
              return m;
            }())).error_code(),
            -1);

  // The enum is open: unknown values pass unchanged.
  for (int type : {7, -3}) {
    IPCMsg m;
    m.set_type(static_cast<IPCMsg::MsgType>(type));
    EXPECT_EQ(Parsed(Wire(m)).type(), type);
  }

  // Fields this schema does not know travel on unchanged.
  const std::string unknown("\x08\x01\x48\x07", 4);  // type 1, field 9 = 7
  EXPECT_EQ(Wire(Parsed(unknown)), unknown);
}

std::vector<std::string>& ProtobufErrors() {
  static std::vector<std::string> errors;
  return errors;
}

TEST(IPCMsgTest, InvalidUtf8InAStringFieldIsWrittenButRefusedOnRead) {
  google::protobuf::LogHandler* previous = google::protobuf::SetLogHandler(
      [](google::protobuf::LogLevel level, const char*, int, const std::string& message) {
        if (level == google::protobuf::LOGLEVEL_ERROR) ProtobufErrors().push_back(message);
      });
  IPCMsg msg;
  msg.set_source("\xff\xfe");
  std::string bytes;
  ASSERT_TRUE(msg.SerializeToString(&bytes));
  google::protobuf::SetLogHandler(previous);
  ASSERT_EQ(ProtobufErrors().size(), 1u);
  EXPECT_NE(ProtobufErrors()[0].find("KorvaIPCModule.IPCMsg.source"), std::string::npos)
      << ProtobufErrors()[0];
  EXPECT_EQ(bytes, std::string("\x12\x02\xff\xfe", 4));

  for (char tag : {'\x12', '\x1a', '\x22', '\x2a'}) {
    IPCMsg read;
    EXPECT_FALSE(read.ParseFromString(std::string{tag, '\x01', '\xc3'})) << int(tag);
  }
  IPCMsg read;
  EXPECT_TRUE(read.ParseFromString(std::string("\x3a\x01\xc3", 3)));  // content is not checked
}

TEST(IPCMsgTest, ServiceIsOneBidirectionalStream) {
  const google::protobuf::ServiceDescriptor* service =
      IPCMsg::descriptor()->file()->FindServiceByName("IPC");
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->full_name(), "KorvaIPCModule.IPC");
  ASSERT_EQ(service->method_count(), 1);
  const google::protobuf::MethodDescriptor* method = service->method(0);
  EXPECT_EQ(method->name(), "Connection");
  EXPECT_TRUE(method->client_streaming());
  EXPECT_TRUE(method->server_streaming());
  EXPECT_EQ(method->input_type(), IPCMsg::descriptor());
  EXPECT_EQ(method->output_type(), IPCMsg::descriptor());
}

// Echoes every message back on the stream, with error_code raised by one.
class EchoService final : public KorvaIPCModule::IPC::Service {
  grpc::Status Connection(grpc::ServerContext*,
                          grpc::ServerReaderWriter<IPCMsg, IPCMsg>* stream) override {
    IPCMsg msg;
    while (stream->Read(&msg)) {
      msg.set_error_code(msg.error_code() + 1);
      stream->Write(msg);
    }
    return grpc::Status::OK;
  }
};

struct LoopbackServer {
  explicit LoopbackServer(grpc::Service* service) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service);
    server = builder.BuildAndStart();
  }
  ~LoopbackServer() { server->Shutdown(); }

  std::unique_ptr<KorvaIPCModule::IPC::Stub> Stub() const {
    return KorvaIPCModule::IPC::NewStub(grpc::CreateChannel(
        "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  }

  int port = 0;
  std::unique_ptr<grpc::Server> server;
};

TEST(IPCMsgTest, ConnectionCarriesMessagesBothWays) {
  EchoService service;
  LoopbackServer server(&service);
  ASSERT_NE(server.port, 0);
  auto stub = server.Stub();
  grpc::ClientContext context;
  auto stream = stub->Connection(&context);

  IPCMsg sent;
  sent.set_msg_id("KORVA_EVENT_HEARTBEAT");
  sent.set_source("4");
  sent.add_content("");
  ASSERT_TRUE(stream->Write(sent));
  IPCMsg back;
  ASSERT_TRUE(stream->Read(&back));
  EXPECT_EQ(back.msg_id(), "KORVA_EVENT_HEARTBEAT");
  EXPECT_EQ(back.source(), "4");
  EXPECT_EQ(back.error_code(), 1);
  EXPECT_EQ(back.content_size(), 1);

  stream->WritesDone();
  EXPECT_TRUE(stream->Finish().ok());
}

TEST(IPCMsgTest, BaseServiceAnswersUnimplemented) {
  KorvaIPCModule::IPC::Service service;
  LoopbackServer server(&service);
  auto stub = server.Stub();
  grpc::ClientContext context;
  auto stream = stub->Connection(&context);
  stream->WritesDone();
  IPCMsg msg;
  EXPECT_FALSE(stream->Read(&msg));
  EXPECT_EQ(stream->Finish().error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

}  // namespace
