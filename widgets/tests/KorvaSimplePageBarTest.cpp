// The page bar: selector, arrows, following the model, translations.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include "KorvaComboBox.h"
#include "KorvaPageButton.h"
#include "KorvaSimplePageBar.h"
#include "TestTableModels.h"
#include "support/QtTestApp.h"

namespace {

KorvaComboBox* Selector(KorvaSimplePageBar& bar) { return bar.findChild<KorvaComboBox*>("comboBox"); }

QList<int> Pages(const QSignalSpy& spy) {
  QList<int> pages;
  for (const QList<QVariant>& args : spy) pages << args[0].toInt();
  return pages;
}

TEST(KorvaSimplePageBarTest, StartsWithOnePage) {
  EnsureQtApp();
  KorvaSimplePageBar bar;
  EXPECT_EQ(Selector(bar)->count(), 1);
  EXPECT_EQ(Selector(bar)->currentText(), "1");
  EXPECT_EQ(bar.findChild<QLabel*>("promptLabel")->text(), QString::fromUtf8("总计："));
  EXPECT_EQ(bar.findChild<QLabel*>("totalNum")->text(), "1");
  EXPECT_EQ(bar.findChild<KorvaPageButton*>("nextPageButton")->Type(),
            KorvaPageButton::NextPageButton);
  EXPECT_EQ(Selector(bar)->size(), QSize(96, 32));
}

TEST(KorvaSimplePageBarTest, FollowsTheModelWithoutAskingForAPage) {
  EnsureQtApp();
  KorvaSimplePageBar bar;
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  PagedRowsModel model;
  bar.ConnectPagedKorvaItemModel(&model, false);
  QSignalSpy changed(&bar, &KorvaSimplePageBar::PageChanged);
  emit model.CorrectPageSizeOnRefresh(7, 2);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(Selector(bar)->count(), 7);
  EXPECT_EQ(Selector(bar)->currentIndex(), 2);

  // The closed selector shows "3 / 7".
  KorvaComboBox expected;
  expected.AddItem("3 / 7");
  expected.setFixedSize(96, 32);
  expected.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&expected));
  // Inside the frame (the rounded corners show what lies behind).
  const QRect inside(4, 4, 88, 24);
  EXPECT_EQ(Selector(bar)->grab(inside).toImage().convertToFormat(QImage::Format_RGB32),
            expected.grab(inside).toImage().convertToFormat(QImage::Format_RGB32));

  emit model.HasPrePage(false);
  EXPECT_FALSE(bar.findChild<KorvaPageButton*>("prePageButton")->Enabled());
  emit model.RefreshBegin();
  Selector(bar)->setCurrentIndex(4);
  EXPECT_EQ(changed.count(), 0);
  emit model.RefreshEnd();
  Selector(bar)->setCurrentIndex(3);
  EXPECT_EQ(Pages(changed), QList<int>({4}));
}

TEST(KorvaSimplePageBarTest, PageSizeRefillsTheSelector) {
  EnsureQtApp();
  KorvaSimplePageBar bar;
  QSignalSpy changed(&bar, &KorvaSimplePageBar::PageChanged);
  bar.SetPageSize(5);
  EXPECT_EQ(Pages(changed), QList<int>({0, 1}));
  EXPECT_EQ(Selector(bar)->count(), 5);
  EXPECT_EQ(Selector(bar)->itemData(4, Qt::ToolTipRole).toString(), "5");
  bar.SetPageSize(0);
  changed.clear();
  bar.SetPageSize(5);
  EXPECT_EQ(Pages(changed), QList<int>({1}));
}

TEST(KorvaSimplePageBarTest, ArrowsStopAtTheEnds) {
  EnsureQtApp();
  KorvaSimplePageBar bar;
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  auto* pre = bar.findChild<KorvaPageButton*>("prePageButton");
  auto* next = bar.findChild<KorvaPageButton*>("nextPageButton");
  bar.SetPageSize(3);
  QSignalSpy changed(&bar, &KorvaSimplePageBar::PageChanged);
  QTest::mouseClick(pre, Qt::LeftButton);
  EXPECT_EQ(changed.count(), 0);
  QTest::mouseClick(next, Qt::LeftButton);
  QTest::mouseClick(next, Qt::LeftButton);
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(Pages(changed), QList<int>({2, 3}));
  QTest::mouseClick(pre, Qt::LeftButton);
  EXPECT_EQ(Pages(changed), QList<int>({2, 3, 2}));

  bar.SetPageSize(0);
  changed.clear();
  QTest::mouseClick(pre, Qt::LeftButton);
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(changed.count(), 0);
}

TEST(KorvaSimplePageBarTest, LanguageChangeRestoresTotalAndText) {
  EnsureQtApp();
  KorvaSimplePageBar bar;
  bar.SetTotalNum(42);
  bar.SetTotalText("custom");
  bar.findChild<QLabel*>("totalNum")->setText("x");
  QTranslator translator;
  ASSERT_TRUE(translator.load(":/en_US.qm"));
  QApplication::installTranslator(&translator);
  QTRY_COMPARE(bar.findChild<QLabel*>("promptLabel")->text(), QString("Total:"));
  EXPECT_EQ(bar.findChild<QLabel*>("totalNum")->text(), "42");
  QApplication::removeTranslator(&translator);
  QTRY_COMPARE(bar.findChild<QLabel*>("promptLabel")->text(), QString::fromUtf8("总计："));
}

}  // namespace
