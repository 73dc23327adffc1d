// This program links one widget library that carries other widgets' sources
// and no other (KORVA_LOADED_ALONE_SUITE names the test after it): every
// sheet and image its widgets load comes from the bundles that library
// registers.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

#include "support/QtTestApp.h"
#include "ui_utils/StyleUtils.h"

QWidget* BuildAndExerciseWidgets();

namespace {

TEST(KORVA_LOADED_ALONE_SUITE, EveryStyleSheetAndImageIsFound) {
  EnsureQtApp();
  // The copy of the loader in this program reports a missing sheet on
  // standard output, as the library's own copy does.
  testing::internal::CaptureStdout();
  LoadStyleSheet(nullptr, ":/qss/no_such_sheet.qss", true);
  ASSERT_NE(testing::internal::GetCapturedStdout().find("can't find :/qss/no_such_sheet.qss"),
            std::string::npos);

  testing::internal::CaptureStdout();
  QWidget* widget = BuildAndExerciseWidgets();
  const std::string reported = testing::internal::GetCapturedStdout();
  EXPECT_EQ(reported.find("can't find"), std::string::npos) << reported;
  delete widget;

  // Every image a registered sheet names is there.
  QDirIterator sheets(":/qss", {"*.qss"}, QDir::Files);
  int images = 0;
  while (sheets.hasNext()) {
    QFile sheet(sheets.next());
    // The shared menu sheet's sub-menu arrow is korva_ui's; copy menus have
    // no sub-menus.
    if (sheet.fileName().startsWith(":/qss/menu_action")) continue;
    ASSERT_TRUE(sheet.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(sheet.readAll());
    QRegularExpressionMatchIterator urls =
        QRegularExpression("url\\((:/[^)]+)\\)").globalMatch(text);
    while (urls.hasNext()) {
      const QString image = urls.next().captured(1);
      EXPECT_TRUE(QFile::exists(image)) << sheet.fileName().toStdString() << ": "
                                        << image.toStdString();
      ++images;
    }
  }
  EXPECT_GT(images, 0);
}

}  // namespace
