// The binary form of the access-management messages, byte for byte.
#include <gtest/gtest.h>

#include "agent_action_audit.pb.h"
#include "agent_info_query.pb.h"
#include "agent_nac_auth.pb.h"
#include "agent_type_query.pb.h"
#include "tool_mapping_query.pb.h"

namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST(VexMessagesTest, RequestWithMsgIdZeroHasNoFieldOne) {
  ToolMappingQuery::McpToolMappingQueryReq request;
  request.add_mcp_server_url_list("a");
  EXPECT_EQ(request.SerializeAsString(), Bytes({0x12, 0x01, 'a'}));
}

TEST(VexMessagesTest, EmptyStringInRepeatedFieldIsWritten) {
  ToolMappingQuery::McpToolMappingQueryReq request;
  request.add_mcp_server_url_list("");
  EXPECT_EQ(request.SerializeAsString(), Bytes({0x12, 0x00}));
}

TEST(VexMessagesTest, NegativeCodeIsTenBytesAndReadsBackOnlyAsSigned) {
  AgentActionAudit::AiAgentActionEventRsp rsp;
  rsp.set_code(-1);
  std::string bytes = rsp.SerializeAsString();
  EXPECT_EQ(bytes, Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));

  AgentActionAudit::AiAgentActionEventRsp back;
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(back.code(), -1);

  AgentInfoQuery::AgentInfoQueryResult unsigned_result;
  ASSERT_TRUE(unsigned_result.ParseFromString(bytes));
  EXPECT_EQ(unsigned_result.code(), 18446744073709551615ull);
}

TEST(VexMessagesTest, PresentEmptyDeviceInfoIsWritten) {
  AgentActionAudit::AiAgentActionEventReq request;
  request.mutable_device_info();
  EXPECT_EQ(request.SerializeAsString(), Bytes({0x12, 0x00}));
  EXPECT_EQ(AgentActionAudit::AiAgentActionEventReq().SerializeAsString(), "");
}

TEST(VexMessagesTest, OneofNoneWritesNoVariantAndAnEmptyVariantIsWritten) {
  AgentActionAudit::AiAgentActionEvent event;
  event.set_event_type(1);
  EXPECT_EQ(event.SerializeAsString(), Bytes({0x10, 0x01}));
  event.mutable_mcp_tool_call();
  EXPECT_EQ(event.SerializeAsString(), Bytes({0x10, 0x01, 0x1A, 0x00}));
}

TEST(VexMessagesTest, ParsingRules) {
  struct Case {
    const char* name;
    std::string bytes;
    std::function<void(const std::string&)> check;
  };
  std::vector<Case> cases = {
      {"the last of two values wins", Bytes({0x12, 0x01, 'a', 0x12, 0x01, 'b'}),
       [](const std::string& bytes) {
         AgentInfoQuery::AgentInfoQueryResult result;
         ASSERT_TRUE(result.ParseFromString(bytes));
         EXPECT_EQ(result.msg(), "b");
       }},
      {"a uint32 keeps the low 32 bits", Bytes({0x10, 0x85, 0x80, 0x80, 0x80, 0x10}),
       [](const std::string& bytes) {
         ToolMappingQuery::McpToolInfo info;
         ASSERT_TRUE(info.ParseFromString(bytes));
         EXPECT_EQ(info.mcp_tool_id(), 5u);
       }},
      {"unknown fields are skipped", Bytes({0x48, 0x07, 0x52, 0x01, 'x', 0x08, 0x01}),
       [](const std::string& bytes) {
         AgentNacAuth::AgentNacAuthRsp rsp;
         ASSERT_TRUE(rsp.ParseFromString(bytes));
         EXPECT_TRUE(rsp.is_audit());
         EXPECT_FALSE(rsp.is_ether_tag());
       }},
      {"invalid UTF-8 in a string fails", Bytes({0x12, 0x02, 0xC3, 0x28}),
       [](const std::string& bytes) {
         AgentInfoQuery::AgentInfoQueryResult result;
         EXPECT_FALSE(result.ParseFromString(bytes));
       }},
      {"an empty body is all defaults", "",
       [](const std::string& bytes) {
         AgentInfoQuery::AgentInfoQueryRsp rsp;
         ASSERT_TRUE(rsp.ParseFromString(bytes));
         EXPECT_EQ(rsp.msg_id(), 0u);
         EXPECT_EQ(rsp.rsp_list_size(), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(c.bytes);
  }
}

}  // namespace
