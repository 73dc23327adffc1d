#include "base/SystemInfos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"

namespace {

TEST(SystemInfosTest, LanguageFromTheLocaleSettings) {
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    std::string name, short_name, error;
  } cases[] = {
      {"", "", "", "en_US.UTF-8", "en_US", "en", ""},
      {"", "", "", "zh_CN.UTF-8", "zh_CN", "zh", ""},
      {"", "", "", "de_DE.UTF-8@euro", "de_DE", "de", ""},
      // Longer than five characters.
      {"", "", "", "ast_ES.UTF-8", "en_US", "en", "Failed to get system language. ErrorCode is 122"},
      // A neutral locale has no region.
      {"", "", "", "de", "de", "en", "Get wrong system language: de."},
      {"", "fr_FR.UTF-8", "it_IT.UTF-8", "en_US.UTF-8", "fr_FR", "fr", ""},
      {"", "", "it_IT.UTF-8", "en_US.UTF-8", "it_IT", "it", ""},
      {"", "C", "", "zh_CN.UTF-8", "en_US", "en", "Failed to get system language. ErrorCode is 87"},
      {"", "", "", "POSIX", "en_US", "en", "Failed to get system language. ErrorCode is 87"},
      {"", "", "", "C.UTF-8", "en_US", "en", "Failed to get system language. ErrorCode is 87"},
      {"", "", "", "", "en_US", "en", "Failed to get system language. ErrorCode is 87"},
      // The first entry of the LANGUAGE list comes before the locale settings.
      {"es_MX:en_US", "fr_FR.UTF-8", "", "en_US.UTF-8", "es_MX", "es", ""},
      {"zh_TW", "", "", "C", "zh_TW", "zh", ""},
      {":de_DE", "", "", "it_IT.UTF-8", "it_IT", "it", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + "|" + c.lc_all + "|" + c.lc_messages + "|" + c.lang);
    ScopedEnv language("LANGUAGE", c.language);
    ScopedEnv lc_all("LC_ALL", c.lc_all);
    ScopedEnv lc_messages("LC_MESSAGES", c.lc_messages);
    ScopedEnv lang("LANG", c.lang);
    LogCapture log;
    EXPECT_EQ(SystemInfos::GetSystemLanguageName(), c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "System language name is " + c.name)) << log.Dump();
    } else if (c.error.rfind("Failed", 0) == 0) {
      // A locale that names no language falls back quietly (info); only a
      // name that does not fit is an error.
      const bool no_language = c.error.ends_with(" 87");
      EXPECT_TRUE(log.Has(no_language ? KORVA_LOG_INFO : KORVA_LOG_ERROR, c.error)) << log.Dump();
      EXPECT_EQ(log.Has(KORVA_LOG_ERROR, c.error), !no_language) << log.Dump();
    }
    log.Clear();
    EXPECT_EQ(SystemInfos::GetSystemLanguageShortName(), c.short_name);
    if (c.error.rfind("Get wrong", 0) == 0) {
      EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, c.error)) << log.Dump();
    }
  }
}

TEST(SystemInfosTest, EnvironmentVariable) {
  ScopedEnv unset("KORVA_TEST_UNSET", "");
  unsetenv("KORVA_TEST_UNSET");
  ScopedEnv set("KORVA_TEST_VALUE", "Grüße, 世界");
  LogCapture log;
  EXPECT_EQ(SystemInfos::GetEnvironVariable(u"KORVA_TEST_UNSET"), "");
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "environment variable KORVA_TEST_UNSET not exist"));
  EXPECT_EQ(SystemInfos::GetEnvironVariable(u"KORVA_TEST_VALUE"), "Grüße, 世界");
}

}  // namespace
