#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CtrlChannelMsg.h"
#include "support/LogCapture.h"

namespace {

constexpr char kParseError[] = "Failed to parse CtrlChannel msg!";

TEST(CtrlChannelMsgTest, AnswersReadKeyByKeyAsText) {
  struct Case {
    std::string text;
    std::string key;
    std::string value;
    std::vector<std::string> errors;  // error lines, in order
  };
  const std::string lookupError = "Exception happened while getting string value for ";
  const std::vector<Case> cases = {
      {R"({"statusCode": 1})", "statusCode", "1", {}},
      {R"({"statusCode": 1})", "certTemp", "", {}},
      {R"({"errorCode": 205503})", "errorCode", "205503", {}},
      {R"({"ok": true, "gone": null})", "ok", "true", {}},
      {R"({"ok": true, "gone": null})", "gone", "", {}},
      {R"({"cert": "-----BEGIN\nX\n"})", "cert", "-----BEGIN\nX\n", {}},
      {"// a comment\n{\"a\": \"b\"}", "a", "b", {}},
      {"", "statusCode", "", {}},
      {R"([1, 2])", "statusCode", "", {lookupError + "statusCode"}},
      {R"("text")", "a", "", {lookupError + "a"}},
      {R"({"certTemp": {"x": 1}})", "certTemp", "", {lookupError + "certTemp"}},
      {R"({"certTemp": [1]})", "certTemp", "", {lookupError + "certTemp"}},
      {R"({"statusCode": "7", "cert": )", "statusCode", "7", {kParseError}},
      {R"({"statusCode": "7", "cert": )", "cert", "", {kParseError}},
  };
  for (const Case& c : cases) {
    LogCapture log;
    CtrlChannelMsg message(c.text);
    EXPECT_EQ(message.GetStringValue(c.key), c.value) << c.text << " " << c.key;
    std::vector<std::string> errors;
    for (const LogCapture::Line& line : log.lines()) {
      if (line.level == KORVA_LOG_ERROR) errors.push_back(line.message);
    }
    EXPECT_EQ(errors, c.errors) << c.text << " " << c.key;
  }
}

TEST(CtrlChannelMsgTest, RequestIsWrittenInKeyOrder) {
  CtrlChannelMsg empty("");
  EXPECT_EQ(empty.Serialize(), "null");

  CtrlChannelMsg request("");
  request.SetStringValue("userSecretCode", "s3cret");
  request.SetStringValue("machineId", "old");
  request.SetStringValue("machineId", "m1");
  request.SetStringValue("deviceCsr", "-----BEGIN\nCSR\n");
  request.SetStringValue("userName", "\xC3\xA9");
  EXPECT_EQ(request.Serialize(),
            "{\n\t\"deviceCsr\" : \"-----BEGIN\\nCSR\\n\",\n\t\"machineId\" : \"m1\",\n"
            "\t\"userName\" : \"\\u00e9\",\n\t\"userSecretCode\" : \"s3cret\"\n}");
  // What was set is not read back.
  EXPECT_EQ(request.GetStringValue("machineId"), "");
}

}  // namespace
