// The user interface's translations bundle, read by the language loader.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/QtTestApp.h"
#include "ui_utils/LanguageUtil.h"

namespace {

QString Tr(const char* context, const char* text) {
  return QCoreApplication::translate(context, text);
}

TEST(TranslationsTest, EachLanguageTranslatesTheWidgetContexts) {
  EnsureQtApp();
  struct Case {
    const char* language;
    const char* copy;
    const char* select_all;
    const char* no_data;
    const char* total;
  };
  for (const Case& c : {Case{"en_US", "copy", "Select All", "No data found", "Total: "},
                        Case{"es_ES", "Copiar", "Seleccionar todas", "No hay datos", "Total:"},
                        Case{"zh_CN", "复制", "全选", "未查询到数据", "总计："}}) {
    SCOPED_TRACE(c.language);
    LanguageUtil::LoadLanguage(c.language);
    EXPECT_EQ(Tr("KorvaTextBrowser", "复制"), QString::fromUtf8(c.copy));
    EXPECT_EQ(Tr("KorvaTextBrowser", "全选"), QString::fromUtf8(c.select_all));
    EXPECT_EQ(Tr("KorvaTableWidget", "未查询到数据"), QString::fromUtf8(c.no_data));
    EXPECT_EQ(Tr("KorvaTableWidget", "总计："), QString::fromUtf8(c.total));
  }
  LanguageUtil::LoadLanguage("en_US");
  EXPECT_EQ(Tr("KorvaSimplePageBar", "总计："), "Total:");
  EXPECT_EQ(Tr("KorvaSimplePageBar", "1"), "1");
}

}  // namespace
