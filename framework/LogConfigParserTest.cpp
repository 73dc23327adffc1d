#include "framework/LogConfigParser.h"

#include <gtest/gtest.h>

#include <string>

#include "support/LogCapture.h"

namespace {

using korva::LogConfig;
using korva::LogConfigParser;

LogConfig ParseLogging(const char* document) {
  return LogConfigParser().Parse(document).GetLogConfig();
}

void ExpectDefaults(const LogConfig& config) {
  EXPECT_EQ(config.level, "");
  EXPECT_EQ(config.file_size_MB, 20);
  EXPECT_EQ(config.backup_index, 4);
  EXPECT_EQ(config.target, "");
  EXPECT_EQ(config.path, "");
  EXPECT_EQ(config.path_user, "");
}

TEST(LogConfigParserTest, ReadsTheLoggingSectionAlone) {
  const korva::FrameworkPolicy policy = LogConfigParser().Parse(R"({
    "logging": {"level": "warn", "file_size_MB": 50, "backup_index": 2, "target": "file",
                "path": "/var/log/korva", "path_user": "logs/user"},
    "ipc": {},
    "modules": [{"id": "1"}]
  })");
  const LogConfig config = policy.GetLogConfig();
  EXPECT_EQ(config.level, "warn");
  EXPECT_EQ(config.file_size_MB, 50);
  EXPECT_EQ(config.backup_index, 2);
  EXPECT_EQ(config.target, "file");
  EXPECT_EQ(config.path, "/var/log/korva");
  EXPECT_EQ(config.path_user, "logs/user");
  EXPECT_TRUE(policy.GetModules().empty());
  EXPECT_EQ(policy.GetIpcInfo().default_port, 48299u);
}

TEST(LogConfigParserTest, MissingKeysKeepTheirDefaults) {
  const LogConfig config = ParseLogging(R"({"logging": {"level": "debug"}})");
  EXPECT_EQ(config.level, "debug");
  EXPECT_EQ(config.file_size_MB, 20);
  EXPECT_EQ(config.backup_index, 4);
  ExpectDefaults(ParseLogging(R"({"logging": {}})"));
  ExpectDefaults(ParseLogging("{}"));
}

TEST(LogConfigParserTest, AValueThatDoesNotConvertDropsTheWholeSection) {
  for (const char* document : {R"({"logging": {"level": "debug", "file_size_MB": "big"}})",
                               R"({"logging": {"level": "debug", "backup_index": -3000000000}})",
                               R"({"logging": ["level"]})"}) {
    LogCapture log;
    ExpectDefaults(ParseLogging(document));
    ASSERT_EQ(log.lines().size(), 1u) << document << "\n" << log.Dump();
    EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, "parse policy log info failed:")) << log.Dump();
  }
}

TEST(LogConfigParserTest, UnreadableDocumentsGiveDefaultsSilently) {
  for (const char* document : {"{\"logging\": {\"level\": \"debug\"}", "[1]", "7", "null"}) {
    LogCapture log;
    ExpectDefaults(ParseLogging(document));
    EXPECT_TRUE(log.lines().empty()) << document << "\n" << log.Dump();
  }
  LogCapture log;
  ExpectDefaults(LogConfigParser().Parse(nullptr).GetLogConfig());
  EXPECT_TRUE(log.lines().empty()) << log.Dump();
}

}  // namespace
