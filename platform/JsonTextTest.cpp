#include "platform/JsonText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonTextTest, ParsesDocumentsAndFailsOnAnythingElse) {
  Json::Value root;
  ASSERT_TRUE(JsonText::Parse(R"({"a": [1, 2], /* note */ "b": "x"})", root));
  EXPECT_EQ(root["b"].asString(), "x");
  ASSERT_TRUE(JsonText::Parse(Nested(100), root));

  for (const std::string& bad : {std::string("{\"a\": "), std::string("nope"), Nested(2000),
                                 Nested(100000), std::string("{\"a\":") + Nested(5000) + "}"}) {
    std::string error;
    EXPECT_FALSE(JsonText::Parse(bad, root, &error)) << bad.substr(0, 20);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
