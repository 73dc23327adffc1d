#include "ui_utils/UIPlatformUtil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "support/QtTestApp.h"

namespace {

QMouseEvent MouseAt(QEvent::Type type, const QPoint& global) {
  return QMouseEvent(type, QPointF(0, 0), QPointF(0, 0), QPointF(global), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
}

TEST(UIPlatformUtilTest, DragMovesTheWindowByTheMousesTravel) {
  EnsureQtApp();
  QWidget window;
  window.move(100, 100);
  QPoint last_global;
  QPoint last_window;
  QMouseEvent press = MouseAt(QEvent::MouseButtonPress, QPoint(10, 10));
  UIPlatformUtil::RecordDragStart(&press, last_global, last_window, &window);
  EXPECT_EQ(last_global, QPoint(10, 10));
  EXPECT_EQ(last_window, QPoint(100, 100));

  struct Step {
    QPoint mouse;
    QPoint window;
  };
  for (const Step& step : {Step{{25, 5}, {115, 95}}, Step{{20, 20}, {110, 110}},
                           Step{{-30, 400}, {60, 490}}}) {
    QMouseEvent move = MouseAt(QEvent::MouseMove, step.mouse);
    UIPlatformUtil::DragMoveWindow(&move, last_global, last_window, &window);
    EXPECT_EQ(window.pos(), step.window);
    EXPECT_EQ(last_window, step.window);
    EXPECT_EQ(last_global, step.mouse);
  }
}

TEST(UIPlatformUtilTest, BringWindowToFrontActivatesUnlessItStaysOnTop) {
  EnsureQtApp();
  QWidget first;
  QWidget second;
  first.show();
  second.show();
  first.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&first));

  UIPlatformUtil::BringWindowToFront(&second, true);
  QApplication::processEvents();
  EXPECT_TRUE(first.isActiveWindow());

  UIPlatformUtil::BringWindowToFront(&second, false);
  EXPECT_TRUE(QTest::qWaitForWindowActive(&second));
  UIPlatformUtil::BringWindowToFront(nullptr, false);
}

TEST(UIPlatformUtilTest, NoEventIsAWindowsMessage) {
  EnsureQtApp();
  // A Windows close message (WM_CLOSE) behind each type: nothing here reads it.
  unsigned char message[64] = {0x10};
  for (const char* type : {"windows_generic_MSG", "windows_dispatcher_MSG", "xcb_generic_event_t",
                           ""}) {
    EXPECT_FALSE(UIPlatformUtil::IsCloseMessage(type, message)) << type;
    EXPECT_FALSE(UIPlatformUtil::IsNcCalcSizeMessage(type, message)) << type;
  }
}

TEST(UIPlatformUtilTest, FrameCallsChangeNothing) {
  EnsureQtApp();
  QWidget window(nullptr, Qt::FramelessWindowHint);
  window.resize(120, 80);
  const Qt::WindowFlags flags = window.windowFlags();
  UIPlatformUtil::ExtendFrameIntoClientArea(&window, 1);
  UIPlatformUtil::RefreshWindowFrame(&window);
  EXPECT_EQ(window.windowFlags(), flags);
  EXPECT_EQ(window.size(), QSize(120, 80));
}

}  // namespace
