// The title bar's looks on a real X server, against reviewed pictures.
#include <gtest/gtest.h>

#include <QTest>

#include <string>

#include "KorvaTitleBar.h"
#include "support/QtTestApp.h"
#include "support/ScreenshotCompare.h"

namespace {

TEST(KorvaTitleBarWindowTest, StylesAndTypesLookAsReviewed) {
  EnsureQtApp();
  struct Case {
    KorvaTitleBar::TitleBarStyle style;
    const char* style_name;
  };
  struct Type {
    KorvaTitleBar::TitleBarType type;
    const char* type_name;
  };
  for (const Case& c : {Case{KorvaTitleBar::DefaultStyle, "default"},
                        Case{KorvaTitleBar::LeftStyle, "left"}, Case{KorvaTitleBar::AllStyle, "all"}}) {
    for (const Type& t : {Type{KorvaTitleBar::CommonMinCloseWindow, "min_close"},
                          Type{KorvaTitleBar::CommonCloseWindow, "close"}}) {
      const std::string name = std::string("title_bar_") + c.style_name + "_" + t.type_name;
      SCOPED_TRACE(name);
      KorvaTitleBar bar;
      bar.setStyleSheet("KorvaTitleBar { background: white; }");
      bar.setAttribute(Qt::WA_StyledBackground);
      bar.SetBarType(t.type);
      bar.SetStyle(c.style);
      bar.SetTitle(QString::fromUtf8("终端安全 Korva"));
      bar.setFixedSize(360, 80);
      bar.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
      EXPECT_TRUE(MatchesReference(
          &bar, QString(KORVA_WIDGET_REFERENCES "/") + QString::fromStdString(name) + ".png"));
    }
  }
}

}  // namespace
