#include "mcp/types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/json_text.h"

namespace korva {
namespace {

std::optional<McpMessage> read(const std::string& body) {
  std::optional<nlohmann::json> tree = parse_json_tree(body);
  if (!tree) return std::nullopt;
  std::optional<JsonRpcEnvelope> envelope = JsonRpcEnvelope::deserialize(*tree);
  if (!envelope) return std::nullopt;
  return McpMessage::create(std::move(*envelope), *parse_json_value(body));
}

TEST(McpTypesTest, EnvelopesAndTheirKinds) {
  struct Case {
    std::string body;
    McpMessageKind kind;
    std::optional<McpMethod> method;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t"}})",
       McpMessageKind::kRequest, McpMethod::kToolsCall},
      {R"({"jsonrpc":"2.0","id":1,"method":"Tools/Call"})", McpMessageKind::kRequest,
       McpMethod::kOther},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", McpMessageKind::kNotification,
       McpMethod::kNotificationsInitialized},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", McpMessageKind::kNotification,
       McpMethod::kPing},
      {R"({"jsonrpc":"2.0","id":"a","result":{}})", McpMessageKind::kResponse, std::nullopt},
      {R"({"jsonrpc":"2.0","id":"a","error":{"code":1}})", McpMessageKind::kResponse, std::nullopt},
      {R"({"jsonrpc":"2.0","id":"a"})", McpMessageKind::kInvalid, std::nullopt},
      {R"({"jsonrpc":"2.0","id":"a","result":null})", McpMessageKind::kInvalid, std::nullopt},
      {R"({"id":7,"method":"initialize","extra":[1,2],"extra":3})", McpMessageKind::kRequest,
       McpMethod::kInitialize},
      {R"({"jsonrpc":null,"method":null})", McpMessageKind::kInvalid, std::nullopt},
      {R"(["2.0",3,"resources/read",{"uri":"x"}])", McpMessageKind::kRequest,
       McpMethod::kResourcesRead},
      {R"(["2.0",null,"prompts/get",null,null,null])", McpMessageKind::kNotification,
       McpMethod::kPromptsGet},
      {"[]", McpMessageKind::kInvalid, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<McpMessage> message = read(c.body);
    ASSERT_TRUE(message) << c.body;
    EXPECT_EQ(message->kind, c.kind) << c.body;
    EXPECT_EQ(message->mcp_method, c.method) << c.body;
    EXPECT_EQ(message->is_tools_call(), c.method == McpMethod::kToolsCall) << c.body;
  }
}

TEST(McpTypesTest, ReadFailures) {
  for (const std::string body : {
           R"({"jsonrpc":5,"method":"ping"})",
           R"({"jsonrpc":"2.0","method":7})",
           R"({"id":1,"id":2,"method":"ping"})",
           R"({"method":"ping","method":"ping"})",
           R"({"params":{},"params":null})",
           R"(["2.0",1,"ping",null,null,null,null])",
           R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
           R"(["2.0",1,5])",
           R"("tools/call")",
           "5",
           "null",
           "true",
       }) {
    EXPECT_FALSE(read(body)) << body;
  }
}

TEST(McpTypesTest, TheEnvelopeKeepsTheProtocolTextForTheParserToJudge) {
  EXPECT_EQ(read(R"({"jsonrpc":"1.0","method":"ping"})")->kind, McpMessageKind::kNotification);
  const std::optional<nlohmann::json> tree = parse_json_tree(R"({"jsonrpc":"1.0"})");
  EXPECT_EQ(JsonRpcEnvelope::deserialize(*tree)->jsonrpc, "1.0");
  EXPECT_EQ(JsonRpcEnvelope::deserialize(*parse_json_tree("{}"))->jsonrpc, std::nullopt);
}

TEST(McpTypesTest, ToolNames) {
  struct Case {
    std::string params;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {R"({"name":"get_weather","arguments":{}})", "get_weather"},
      {R"({"name":5})", std::nullopt},
      {R"({"tool":"x"})", std::nullopt},
      {R"(["name"])", std::nullopt},
      {R"("name")", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<McpMessage> message =
        read(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + c.params + "}");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->tool_name(), c.name) << c.params;
  }
  EXPECT_EQ(read(R"({"id":1,"method":"tools/call"})")->tool_name(), std::nullopt);
}

TEST(McpTypesTest, MethodNames) {
  const std::pair<const char*, McpMethod> table[] = {
      {"initialize", McpMethod::kInitialize},   {"notifications/initialized", McpMethod::kNotificationsInitialized},
      {"ping", McpMethod::kPing},               {"tools/list", McpMethod::kToolsList},
      {"tools/call", McpMethod::kToolsCall},    {"resources/list", McpMethod::kResourcesList},
      {"resources/read", McpMethod::kResourcesRead}, {"prompts/list", McpMethod::kPromptsList},
      {"prompts/get", McpMethod::kPromptsGet},  {"tools/call ", McpMethod::kOther},
      {"", McpMethod::kOther},
  };
  for (const auto& [text, method] : table) {
    EXPECT_EQ(mcp_method_from_str(text), method) << text;
  }
  EXPECT_EQ(static_cast<int>(McpMethod::kPromptsGet), 8);
  EXPECT_EQ(static_cast<int>(McpMessageKind::kInvalid), 3);
}

}  // namespace
}  // namespace korva
