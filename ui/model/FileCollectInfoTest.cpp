#include <gtest/gtest.h>

#include <string>

#include "korva/ui/KorvaIpcDefs.h"
#include "model/LanguageSetting.h"
#include "support/LogCapture.h"

namespace {

TEST(FileCollectInfoTest, ReadsItsJsonForm) {
  const struct {
    const char* text;
    bool parsed;
    std::string path;
    int result;
    const char* error;
  } cases[] = {
      {R"({"path": "/home/u/Desktop/logs.zip", "result": 0})", true, "/home/u/Desktop/logs.zip", 0, ""},
      {R"({"result": 509})", true, "", 509, ""},
      {R"({})", true, "", 0, ""},
      {"[]", false, "", 0, "Parse FileCollectInfo failed:"},
      {R"({"path": "/a", "result": "x"})", false, "/a", 0, "Parse FileCollectInfo failed:"},
      {"{not json", false, "", 0, "Parse FileCollectInfo failed,str:{not json, error:"},
      // An answer without a record: nothing, and no error line.
      {"", false, "", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    FileCollectInfo info;
    EXPECT_EQ(info.ParseFromJsonStr(c.text), c.parsed);
    EXPECT_EQ(info.path, c.path);
    EXPECT_EQ(info.result, c.result);
    if (c.error == nullptr) {
      EXPECT_TRUE(log.lines().empty()) << log.Dump();
    } else if (!c.parsed) {
      EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, c.error)) << log.Dump();
    }
  }
}

TEST(FileCollectInfoTest, WritesOneLineThatReadsBack) {
  FileCollectInfo info;
  info.path = "/tmp/日志 \"1\".zip";
  info.result = 510;
  const std::string text = info.ToJsonStr();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  FileCollectInfo back;
  ASSERT_TRUE(back.ParseFromJsonStr(text));
  EXPECT_EQ(back.path, info.path);
  EXPECT_EQ(back.result, 510);
}

TEST(LanguageSettingTest, TheCodeIsStoredAsAJsonString) {
  for (const char* code : {"zh_CN", "en_US", "es_ES"}) {
    EXPECT_EQ(korva::language::ToSettingValue(code), std::string("\"") + code + "\"");
  }
  EXPECT_EQ(korva::language::ToSettingValue("en\",\"x"), R"("en\",\"x")");
  EXPECT_EQ(korva::language::ToSettingValue(""), R"("")");
}

}  // namespace
