#include "ui_utils/LanguageUtil.h"
#include "ui_utils/LanguageChangeSignalSender.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/LogCapture.h"
#include "support/QtTestApp.h"
#include "support/ScopedEnv.h"

namespace {

QString Hello() { return QCoreApplication::translate("LanguageUtilTest", "你好"); }

// The catalogues come from testdata/i18n: es_ES.qm at the root of the
// resource tree, en_US.qm in its folder i18n.
TEST(LanguageUtilTest, TheLastLanguageLoadedWins) {
  EnsureQtApp();
  LogCapture log;
  LanguageUtil::LoadLanguage("es_ES");
  EXPECT_EQ(Hello(), "hola");
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "UI Language load file: :/es_ES.qm")) << log.Dump();

  LanguageUtil::LoadLanguage("en_US", "i18n");
  EXPECT_EQ(Hello(), "hello");
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "UI Language load file: :/en_US.qm")) << log.Dump();

  LanguageUtil::LoadLanguage("es_ES");
  EXPECT_EQ(Hello(), "hola");
}

TEST(LanguageUtilTest, AMissingCatalogueIsLogged) {
  EnsureQtApp();
  LogCapture log;
  LanguageUtil::LoadLanguage("fr_FR");
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "trans load failed ::/fr_FR.qm")) << log.Dump();
  LanguageUtil::LoadLanguage("es_ES", "i18n");
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "trans load failed ::/i18n/es_ES.qm")) << log.Dump();
}

TEST(LanguageUtilTest, TheSystemCodeFollowsTheEnvironment) {
  const struct {
    const char* lang;
    const char* code;
  } cases[] = {
      {"es_MX.UTF-8", "es_ES"}, {"zh_TW.UTF-8", "zh_CN"}, {"zh_CN.UTF-8", "zh_CN"},
      {"en_GB.UTF-8", "en_US"}, {"fr_FR.UTF-8", "en_US"}, {"C", "en_US"},
  };
  ScopedEnv language("LANGUAGE", "");
  ScopedEnv lc_all("LC_ALL", "");
  ScopedEnv lc_messages("LC_MESSAGES", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    ScopedEnv lang("LANG", c.lang);
    LogCapture log;
    EXPECT_EQ(LanguageUtil::GetSystemLanguageCode(), c.code);
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, std::string("Converted system language code is ") + c.code))
        << log.Dump();
  }
}

TEST(LanguageUtilTest, OnlyTheThreeFullCodesAreSupported) {
  for (const char* code : {"zh_CN", "en_US", "es_ES"}) EXPECT_TRUE(LanguageUtil::IsSupportedCode(code));
  for (const char* code : {"", "en", "en_us", "fr_FR", "es_ES "}) {
    EXPECT_FALSE(LanguageUtil::IsSupportedCode(code)) << code;
  }
}

TEST(LanguageChangeSignalSenderTest, OneInstanceWhoseSignalReachesListeners) {
  LanguageChangeSignalSender* sender = LanguageChangeSignalSender::GetInstance();
  ASSERT_NE(sender, nullptr);
  EXPECT_EQ(LanguageChangeSignalSender::GetInstance(), sender);
  EXPECT_EQ(sender->parent(), nullptr);
  int heard = 0;
  QObject listener;
  QObject::connect(sender, &LanguageChangeSignalSender::LanguageChanged, &listener,
                   [&heard] { ++heard; });
  emit sender->LanguageChanged();
  EXPECT_EQ(heard, 1);
}

}  // namespace
