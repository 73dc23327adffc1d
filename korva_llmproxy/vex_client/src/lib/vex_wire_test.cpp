// The client against a raw HTTP/2 server: the request's wire form, and the
// statuses of answers a gRPC server never gives.
#include <gtest/gtest.h>

#include "support/AsioRun.h"
#include "support/RawH2Server.h"
#include "support/VexLogRecorder.h"
#include "vex_client/src/clients/agent_nac_auth_service_client.h"
#include "vex_client/src/clients/grpc_call.h"
#include "vex_client/src/lib/vex_client.h"

namespace {

using vex_client::VexClient;

// A list built outside the coroutine: g++ 12 fails on braced lists of
// strings inside a co_await.
std::vector<std::string> Urls() { return {"u"}; }

ToolMappingQuery::McpToolMappingQueryRsp ToolAnswer() {
  ToolMappingQuery::McpToolMappingQueryRsp rsp;
  rsp.add_rsp_list()->set_mcp_server_url("u");
  return rsp;
}

// The text of the failure of one tool-mapping query against `answer`, or
// "ok" when it succeeded.
std::string ToolQueryOutcome(RawH2Server::Answer answer) {
  RawH2Server server(std::move(answer));
  return RunAsio([&]() -> boost::asio::awaitable<std::string> {
    auto client = co_await VexClient::connect(server.address(), 10);
    if (!client) co_return "connect: " + client.error().text();
    auto result = co_await client->mcp_tool_mapping_query(Urls());
    co_return result ? std::string("ok") : result.error().text();
  });
}

RawH2Server::Answer Body(std::string body, uint8_t flag = 0) {
  RawH2Server::Answer answer;
  answer.body = RawH2Server::Frame(body, flag);
  return answer;
}

RawH2Server::Answer NoMessage() {
  RawH2Server::Answer answer;
  return answer;
}

RawH2Server::Answer TrailersOnly(RawH2Server::Headers status) {
  RawH2Server::Answer answer;
  answer.headers.insert(answer.headers.end(), status.begin(), status.end());
  answer.trailers = std::nullopt;
  answer.headers_end_stream = true;
  return answer;
}

RawH2Server::Answer WithHeader(std::string name, std::string value, std::string body) {
  RawH2Server::Answer answer = Body(std::move(body));
  answer.headers.emplace_back(std::move(name), std::move(value));
  return answer;
}

RawH2Server::Answer HttpStatusOnly(std::string status) {
  RawH2Server::Answer answer;
  answer.headers = {{":status", std::move(status)}};
  answer.trailers = std::nullopt;
  return answer;
}

// The log goes to the recorder, not to the console.
class VexWireTest : public ::testing::Test {
 protected:
  VexWireTest() { VexLogRecorder::Fresh(); }
};

TEST_F(VexWireTest, RequestHead) {
  RawH2Server server(NoMessage());
  RunAsio([&]() -> boost::asio::awaitable<bool> {
    auto client = co_await VexClient::connect(server.address(), 10);
    if (!client) co_return false;
    co_await client->mcp_tool_mapping_query(Urls());
    co_return true;
  });
  ASSERT_TRUE(server.WaitForRequests(1));
  RawH2Server::Request request = server.requests()[0];
  EXPECT_EQ(request.Header(":path"),
            "/ToolMappingQuery.McpToolMappingQueryService/McpToolMappingQueryOper");
  EXPECT_EQ(request.Header(":method"), "POST");
  EXPECT_EQ(request.Header(":scheme"), "http");
  EXPECT_EQ(request.Header("content-type"), "application/grpc");
  EXPECT_EQ(request.Header("te"), "trailers");
  EXPECT_FALSE(request.HasHeader("grpc-timeout"));
  EXPECT_FALSE(request.HasHeader("grpc-encoding"));
  EXPECT_EQ(request.body, RawH2Server::Frame(std::string("\x12\x01u", 3)));
}

// A notification stream that the server ends without trailers, after one
// message: the body sent is five zero bytes, and the stream ends without an
// error, so the subscription warns and subscribes again.
TEST_F(VexWireTest, NotificationStreamWithoutTrailers) {
  RawH2Server::Answer answer = Body(std::string("\x08\x01", 2));
  answer.trailers = std::nullopt;
  RawH2Server server(answer);
  auto outcome = RunAsio([&]() -> boost::asio::awaitable<std::string> {
    auto client = co_await VexClient::connect(server.address(), 10);
    if (!client) co_return "connect: " + client.error().text();
    vex_client::clients::AgentNacAuthServiceClient stub(client->channel_for_testing());
    auto stream = stub.agent_nac_auth_notify(google::protobuf::Empty());
    auto first = co_await stream.next();
    if (!first || !first.value() || !first.value()->is_audit()) co_return "no first message";
    auto end = co_await stream.next();
    if (!end) co_return "error: " + end.error().error_message();
    co_return end.value() ? "a second message" : "ended";
  });
  EXPECT_EQ(outcome, "ended");
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(server.requests()[0].body, std::string(5, '\0'));
  EXPECT_EQ(server.requests()[0].Header(":path"),
            "/AgentNacAuth.AgentNacAuthService/AgentNacAuthNotify");
}

// A tool-mapping answer whose encoding is `size` bytes long.
std::string ToolAnswerOfSize(size_t size) {
  ToolMappingQuery::McpToolMappingQueryRsp rsp;
  rsp.add_rsp_list()->set_mcp_server_url(std::string(size - 10, 'a'));
  std::string bytes = rsp.SerializeAsString();
  EXPECT_EQ(bytes.size(), size);
  return bytes;
}

TEST_F(VexWireTest, AnswerStatuses) {
  const std::string message = ToolAnswer().SerializeAsString();
  struct Case {
    const char* name;
    RawH2Server::Answer answer;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"a message and OK", Body(message), "ok"},
      {"a 0-byte message is a message", Body(""), "ok"},
      {"OK without a message", NoMessage(),
       "gRPC error: status: Internal, message: \"Missing response message.\""},
      {"trailers-only status 5", TrailersOnly({{"grpc-status", "5"}, {"grpc-message", "x"}}),
       "gRPC error: status: NotFound, message: \"x\""},
      {"trailers-only status 0", TrailersOnly({{"grpc-status", "0"}}),
       "gRPC error: status: Internal, message: \"Missing response message.\""},
      {"grpc-encoding gzip", WithHeader("grpc-encoding", "gzip", message),
       "gRPC error: status: Unimplemented, message: \"Content is compressed with `gzip` which "
       "isn't supported\""},
      {"grpc-encoding identity", WithHeader("grpc-encoding", "identity", message), "ok"},
      {"compressed flag 1", Body(message, 1), "gRPC error: status: Internal"},
      {"HTTP 503 without grpc-status", HttpStatusOnly("503"),
       "gRPC error: status: Unavailable, message: \"grpc-status header missing, mapped from HTTP "
       "status code 503\""},
      {"4194304-byte message", Body(ToolAnswerOfSize(4194304)), "ok"},
      // Decode errors name the field path, innermost first, and the cause.
      {"a varint cut off inside an element", Body(std::string("\x12\x02\x18\xff", 4)),
       "gRPC error: status: Internal, message: \"failed to decode Protobuf message: "
       "McpToolMappingQueryResult.code: McpToolMappingQueryRsp.rsp_list: invalid varint\""},
      {"another wire type than declared", Body(std::string("\x0a\x00", 2)),
       "gRPC error: status: Internal, message: \"failed to decode Protobuf message: "
       "McpToolMappingQueryRsp.msg_id: invalid wire type: LengthDelimited (expected Varint)\""},
      {"a text that is not UTF-8", Body(std::string("\x12\x03\x0a\x01\xff", 5)),
       "gRPC error: status: Internal, message: \"failed to decode Protobuf message: "
       "McpToolMappingQueryResult.mcp_server_url: McpToolMappingQueryRsp.rsp_list: invalid "
       "string value: data is not UTF-8 encoded\""},
      {"an element longer than the data", Body(std::string("\x12\x05\x18\x01", 4)),
       "gRPC error: status: Internal, message: \"failed to decode Protobuf message: "
       "McpToolMappingQueryRsp.rsp_list: buffer underflow\""},
      {"4194305-byte message", Body(ToolAnswerOfSize(4194305)),
       "gRPC error: status: OutOfRange, message: \"Error, decoded message length too large: "
       "found 4194305 bytes, the limit is: 4194304 bytes\""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outcome = ToolQueryOutcome(c.answer);
    EXPECT_EQ(outcome.substr(0, c.expected.size()), c.expected) << outcome;
  }
}

// A call the channel cannot take ends at once with code 2, unsent.
TEST_F(VexWireTest, AChannelThatCannotTakeRequestsEndsEveryCallWithCode2) {
  namespace clients = vex_client::clients;
  const grpc::Status status = RunAsio([]() -> boost::asio::awaitable<grpc::Status> {
    auto answer = co_await clients::UnaryCall(clients::ChannelHandle{}, "/S/C", grpc::ByteBuffer());
    co_return answer ? grpc::Status::OK : answer.error();
  });
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(status.error_message(), "Service was not ready: no channel");
}

}  // namespace
