// The scroll area's list and the text browser's height and menu.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include "KorvaScrollArea.h"
#include "KorvaTextBrowser.h"
#include "WidgetTestUtil.h"
#include "support/QtTestApp.h"

namespace {

QWidget* Block(int height) {
  auto* block = new QLabel("block");
  block->setFixedHeight(height);
  return block;
}

TEST(KorvaScrollAreaTest, WidgetsAndLinesStackFromTheTop) {
  EnsureQtApp();
  KorvaScrollArea area;
  area.resize(300, 400);
  QWidget* widgets[] = {Block(30), Block(30), Block(30)};
  for (QWidget* w : widgets) area.AddWidgetWithSeparateLine(w);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));

  QLayout* layout = area.widget()->layout();
  ASSERT_EQ(layout->count(), 6);
  EXPECT_EQ(layout->itemAt(0)->widget(), widgets[0]);
  EXPECT_NE(qobject_cast<QFrame*>(layout->itemAt(1)->widget()), nullptr);
  EXPECT_EQ(layout->itemAt(2)->widget(), widgets[1]);
  EXPECT_NE(qobject_cast<QFrame*>(layout->itemAt(3)->widget()), nullptr);
  EXPECT_EQ(layout->itemAt(4)->widget(), widgets[2]);
  EXPECT_NE(layout->itemAt(5)->spacerItem(), nullptr);

  const int content_width = area.widget()->width();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(widgets[i]->y(), i * (30 + 41));  // 20, the line, 20
    EXPECT_EQ(widgets[i]->x(), 24);
    EXPECT_EQ(widgets[i]->width(), content_width - 48);
    EXPECT_EQ(widgets[i]->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  }
  QWidget* line = layout->itemAt(1)->widget();
  EXPECT_EQ(line->height(), 1);
  EXPECT_EQ(line->y(), 30 + 20);
}

TEST(KorvaScrollAreaTest, HideWidgetHidesTheLineAboveOnly) {
  EnsureQtApp();
  KorvaScrollArea area;
  QWidget* widgets[] = {Block(30), Block(30), Block(30)};
  for (QWidget* w : widgets) area.AddWidgetWithSeparateLine(w);
  area.show();
  QLayout* layout = area.widget()->layout();
  QWidget* line_above_second = layout->itemAt(1)->widget();
  QWidget* line_above_third = layout->itemAt(3)->widget();

  EXPECT_FALSE(area.HideWidget(widgets[1]));
  EXPECT_TRUE(widgets[1]->isHidden());
  EXPECT_FALSE(widgets[1]->isEnabled());
  EXPECT_TRUE(line_above_second->isHidden());
  EXPECT_FALSE(line_above_third->isHidden());

  EXPECT_FALSE(area.HideWidget(widgets[0]));
  EXPECT_FALSE(line_above_third->isHidden());  // the line below the first stays
  EXPECT_TRUE(area.HideWidget(widgets[2]));
}

TEST(KorvaScrollAreaTest, ScrollBarOverlaysTheRightMargin) {
  EnsureQtApp();
  KorvaScrollArea area;
  area.resize(300, 200);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  QLayout* layout = area.widget()->layout();
  EXPECT_EQ(layout->contentsMargins(), QMargins(24, 0, 24, 20));

  for (int i = 0; i < 6; ++i) area.AddWidgetWithSeparateLine(Block(60));
  QTRY_VERIFY(area.verticalScrollBar()->isVisible());
  EXPECT_EQ(area.verticalScrollBar()->width(), 8);
  EXPECT_EQ(layout->contentsMargins(), QMargins(24, 0, 16, 20));

  area.resize(300, 1000);
  QTRY_VERIFY(!area.verticalScrollBar()->isVisible());
  EXPECT_EQ(layout->contentsMargins(), QMargins(24, 0, 24, 20));
}

TEST(KorvaTextBrowserTest, HeightFollowsTheDocumentOnceShown) {
  EnsureQtApp();
  KorvaTextBrowser browser;
  browser.resize(300, 30);
  EXPECT_EQ(browser.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(browser.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  browser.setPlainText("one\ntwo\nthree");
  EXPECT_EQ(browser.height(), 30);

  browser.setPlainText("one");
  browser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
  QTRY_COMPARE(browser.height(), static_cast<int>(browser.document()->size().height()));
  int previous = browser.height();
  QString text = "one";
  for (int lines = 2; lines <= 5; ++lines) {
    text += "\nline";
    browser.setPlainText(text);
    EXPECT_EQ(browser.height(), static_cast<int>(browser.document()->size().height()));
    EXPECT_GT(browser.height(), previous);
    previous = browser.height();
  }
  browser.setPlainText("one");
  EXPECT_LT(browser.height(), previous);
}

TEST(KorvaTextBrowserTest, MenuSelectsAllAndCopies) {
  EnsureQtApp();
  KorvaTextBrowser browser;
  browser.resize(300, 30);
  browser.setPlainText("copied text");
  browser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));
  QApplication::clipboard()->clear();

  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), browser.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(browser.viewport(), &event);
  QMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), QString::fromUtf8("复制"));
  EXPECT_EQ(menu->actions()[1]->text(), QString::fromUtf8("全选"));
  menu->actions()[1]->trigger();
  EXPECT_EQ(browser.textCursor().selectedText(), "copied text");
  menu->actions()[0]->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "copied text");
  menu->close();
}

}  // namespace
