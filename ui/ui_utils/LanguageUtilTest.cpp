#include "ui_utils/LanguageUtil.h"
#include "ui_utils/LanguageChangeSignalSender.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/LogCapture.h"
#include "support/QtTestApp.h"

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
