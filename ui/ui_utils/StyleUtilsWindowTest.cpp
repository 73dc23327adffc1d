// Real native windows on a private Xvfb server.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include "support/QtTestApp.h"
#include "support/ScreenshotCompare.h"
#include "ui_utils/StyleUtils.h"
#include "ui_utils/UIPlatformUtil.h"

namespace {

class FramedPanel : public QWidget {
 public:
  FramedPanel() : QWidget(nullptr, Qt::FramelessWindowHint) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    PaintStyledBackground(this, QStyle::PE_Widget);
    QWidget::paintEvent(event);
    DrawBorder(this, rect(), QBrush(QColor(165, 165, 165)), 1.0);
  }
};

TEST(StyleUtilsWindowTest, AnXServerThatAcceptsIsAUiEnvironment) {
  EXPECT_TRUE(UIPlatformUtil::CheckUiEnvironment());
}

TEST(StyleUtilsWindowTest, RunsOnARealXServer) {
  EnsureQtApp();
  EXPECT_EQ(QGuiApplication::platformName(), "xcb");
}

TEST(StyleUtilsWindowTest, IsStayOnTopReadsTheNativeWindowsFlags) {
  EnsureQtApp();
  QWidget widget;
  widget.resize(100, 60);
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  EXPECT_FALSE(IsStayOnTop(&widget));

  QWindow* window = widget.windowHandle();
  ASSERT_NE(window, nullptr);
  window->setFlags(window->flags() | Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(widget.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(IsStayOnTop(&widget));
}

TEST(StyleUtilsWindowTest, StyledFramedPanelLooksAsReviewed) {
  EnsureQtApp();
  FramedPanel panel;
  panel.setObjectName("panel");
  panel.setStyleSheet(
      "#panel { background-color: #FFFFFF; border-radius: 4px; }"
      "QLabel { font-family: \"Microsoft YaHei\"; font-size: 14px; color: #191919; }");
  auto* layout = new QVBoxLayout(&panel);
  layout->addWidget(new QLabel(QString::fromUtf8("终端安全 Korva agent")));
  panel.resize(220, 60);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

  // The frame's grey, half over the white (see StyleUtilsTest).
  const QImage image = panel.grab().toImage();
  EXPECT_NEAR(image.pixelColor(0, 30).red(), 210, 2);
  EXPECT_NEAR(image.pixelColor(110, 0).red(), 210, 2);
  EXPECT_TRUE(MatchesReference(&panel, KORVA_UI_REFERENCES "/styled_framed_panel.png"));
}

}  // namespace
