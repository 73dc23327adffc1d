// A form that uses all nineteen widget classes, compiled by uic and built
// offscreen, against a reviewed picture.
#include <gtest/gtest.h>

#include <QTest>

#include <memory>

#include "support/QtTestApp.h"
#include "support/ScreenshotCompare.h"
#include "ui_AllWidgetsForm.h"

namespace {

TEST(AllWidgetsFormTest, FormOfAllNineteenClassesBuildsAndLooksAsReviewed) {
  EnsureQtApp();
  QWidget form;
  Ui::AllWidgetsForm ui;
  ui.setupUi(&form);
  form.setStyleSheet("#AllWidgetsForm { background: white; }");
  form.setAttribute(Qt::WA_StyledBackground);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  const QObject* widgets[] = {
      ui.korvaTitleBar, ui.korvaPushButton, ui.korvaPageButton, ui.korvaCheckBox,
      ui.korvaRadioButton, ui.korvaSwitchButton, ui.korvaLineEdit, ui.korvaComboBox,
      ui.korvaProgressBar, ui.progressRing, ui.scrollArea, ui.textBrowser, ui.widget,
      ui.progressWidget, ui.icon, ui.pngMoviePlayer, ui.korvaTableView, ui.korvaSimplePageBar,
      ui.table};
  QStringList classes;
  for (const QObject* widget : widgets) classes << widget->metaObject()->className();
  classes.removeDuplicates();
  EXPECT_EQ(classes.size(), 19);
  for (const QString& cls : classes) EXPECT_TRUE(cls.startsWith("Korva")) << cls.toStdString();
  EXPECT_TRUE(ui.korvaSwitchButton->Checked());
  EXPECT_EQ(ui.progressRing->Value(), 40);

  EXPECT_TRUE(MatchesReference(&form, KORVA_WIDGET_REFERENCES "/all_widgets_form.png"));
}

}  // namespace
