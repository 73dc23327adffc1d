#include "KorvaTitleBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include "support/QtTestApp.h"

namespace {

QWidget* Part(KorvaTitleBar& bar, const char* name) {
  auto* widget = bar.findChild<QWidget*>(name);
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

TEST(KorvaTitleBarTest, VisibilityRules) {
  EnsureQtApp();
  using T = KorvaTitleBar;
  struct Case {
    T::TitleBarStyle style;
    T::TitleBarType type;
    bool title_visible;
    bool logo_visible;
    bool close_hidden;
    // Shown: closeBtn, minimizeBtn, icoLabel, title, titleWidget,
    // leftStyleTitleBar.
    bool shown[6];
  };
  const std::vector<Case> cases = {
      {T::AllStyle, T::CommonMinCloseWindow, true, true, false, {1, 1, 1, 1, 1, 1}},
      {T::DefaultStyle, T::CommonMinCloseWindow, true, true, false, {1, 1, 1, 1, 1, 0}},
      {T::DefaultStyle, T::CommonCloseWindow, true, true, false, {1, 0, 1, 1, 1, 0}},
      {T::DefaultStyle, T::CustomWindow, true, true, false, {1, 1, 1, 1, 0, 0}},
      {T::DefaultStyle, T::CommonMinCloseWindow, true, true, true, {0, 1, 1, 1, 1, 0}},
      {T::LeftStyle, T::CommonMinCloseWindow, false, true, false, {0, 0, 0, 0, 0, 1}},
      {T::LeftStyle, T::CommonMinCloseWindow, true, true, false, {0, 0, 1, 1, 1, 1}},
      {T::AllStyle, T::CommonMinCloseWindow, true, false, false, {1, 1, 0, 1, 1, 1}},
      {T::AllStyle, T::CustomWindow, true, true, false, {1, 1, 1, 1, 0, 0}},
      {T::AllStyle, T::CommonCloseWindow, false, true, false, {1, 0, 0, 0, 1, 1}},
  };
  const char* names[6] = {"closeBtn", "minimizeBtn", "icoLabel", "title", "titleWidget",
                          "leftStyleTitleBar"};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    KorvaTitleBar bar;
    if (c.close_hidden) {
      bar.SetStyle(T::DefaultStyle);
      bar.SetCloseBtnEnable(false);
    }
    bar.SetLogoVisible(c.logo_visible);
    bar.SetBarType(c.type);
    bar.SetTitleVisible(c.title_visible);
    bar.SetStyle(c.style);
    for (int w = 0; w < 6; ++w) EXPECT_EQ(!Part(bar, names[w])->isHidden(), c.shown[w]) << names[w];
    // The left-style title never shows: its holder stays hidden.
    EXPECT_TRUE(Part(bar, "leftStyleTitleWidget")->isHidden());
  }
}

TEST(KorvaTitleBarTest, NewBarShowsBothRowsWithTheirDefaults) {
  EnsureQtApp();
  KorvaTitleBar bar;
  EXPECT_EQ(bar.BarType(), KorvaTitleBar::CommonMinCloseWindow);
  EXPECT_EQ(bar.Style(), KorvaTitleBar::AllStyle);
  EXPECT_TRUE(bar.TitleVisible());
  EXPECT_TRUE(bar.LogoVisible());
  EXPECT_EQ(bar.Title(), "");
  EXPECT_EQ(static_cast<QLabel*>(Part(bar, "title"))->text(), QString::fromUtf8("标题"));
  EXPECT_EQ(bar.objectName(), "KorvaTitleBar");
}

TEST(KorvaTitleBarTest, EachButtonEmitsItsSignalOnceWithFalse) {
  EnsureQtApp();
  KorvaTitleBar bar;
  bar.resize(429, 75);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  struct Case {
    const char* button;
    int closes;
    int minimises;
  };
  for (const Case& c : {Case{"closeBtn", 1, 0}, Case{"leftStyleCloseBtn", 1, 0},
                        Case{"minimizeBtn", 0, 1}, Case{"leftStyleMinBtn", 0, 1},
                        Case{"leftStyleMaxBtn", 0, 0}}) {
    SCOPED_TRACE(c.button);
    QSignalSpy closes(&bar, &KorvaTitleBar::CloseBtnClick);
    QSignalSpy minimises(&bar, &KorvaTitleBar::MinBtnClick);
    QTest::mouseClick(Part(bar, c.button), Qt::LeftButton);
    ASSERT_EQ(closes.count(), c.closes);
    ASSERT_EQ(minimises.count(), c.minimises);
    if (c.closes) {
      EXPECT_FALSE(closes.at(0).at(0).toBool());
    }
    if (c.minimises) {
      EXPECT_FALSE(minimises.at(0).at(0).toBool());
    }
  }
}

TEST(KorvaTitleBarTest, CloseButtonEnableUnderEachStyle) {
  EnsureQtApp();
  KorvaTitleBar bar;
  bar.resize(429, 75);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  QSignalSpy closes(&bar, &KorvaTitleBar::CloseBtnClick);

  // DefaultStyle: the right-hand button hides and comes back.
  bar.SetStyle(KorvaTitleBar::DefaultStyle);
  bar.SetCloseBtnEnable(false);
  EXPECT_TRUE(Part(bar, "closeBtn")->isHidden());
  bar.SetCloseBtnEnable(true);
  EXPECT_FALSE(Part(bar, "closeBtn")->isHidden());

  // AllStyle: the left-style button is greyed and stops; the right works.
  bar.SetStyle(KorvaTitleBar::AllStyle);
  bar.SetCloseBtnEnable(false);
  QTest::mouseClick(Part(bar, "leftStyleCloseBtn"), Qt::LeftButton);
  EXPECT_EQ(closes.count(), 0);
  QTest::mouseClick(Part(bar, "closeBtn"), Qt::LeftButton);
  EXPECT_EQ(closes.count(), 1);
  EXPECT_FALSE(Part(bar, "closeBtn")->isHidden());

  bar.SetCloseBtnEnable(true);
  bar.SetCloseBtnEnable(true);
  QTest::mouseClick(Part(bar, "leftStyleCloseBtn"), Qt::LeftButton);
  EXPECT_EQ(closes.count(), 2);
}

TEST(KorvaTitleBarTest, LongTitleIsElidedAndFollowsTheLabelsWidth) {
  EnsureQtApp();
  KorvaTitleBar bar;
  bar.resize(300, 75);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  auto* label = static_cast<QLabel*>(Part(bar, "title"));
  const QString text = QString::fromUtf8("终端安全代理 Korva Endpoint Security Agent Console");
  bar.SetTitle(text);
  EXPECT_EQ(bar.Title(), text);
  EXPECT_NE(label->text(), text);
  EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(label->toolTip(), text);

  bar.resize(1200, 75);
  QTRY_COMPARE(label->text(), text);
  EXPECT_EQ(label->toolTip(), "");
  EXPECT_EQ(bar.Title(), text);
}

QIcon SolidIcon(const QColor& colour) {
  QPixmap pixmap(32, 32);
  pixmap.fill(colour);
  return QIcon(pixmap);
}

QColor LogoColour(KorvaTitleBar& bar) {
  const QPixmap pixmap = static_cast<QLabel*>(Part(bar, "icoLabel"))->pixmap(Qt::ReturnByValue);
  return pixmap.isNull() ? QColor() : pixmap.toImage().pixelColor(16, 16);
}

TEST(KorvaTitleBarTest, LogoFollowsTheWindowsIcon) {
  EnsureQtApp();
  QWidget window;
  auto* bar = new KorvaTitleBar(&window);
  window.setWindowIcon(SolidIcon(Qt::red));
  EXPECT_EQ(LogoColour(*bar), QColor(Qt::red));

  // A null icon, or one with no sizes, keeps the logo.
  QMetaObject::invokeMethod(bar, "ReloadLogo", Q_ARG(QIcon, QIcon()));
  EXPECT_EQ(LogoColour(*bar), QColor(Qt::red));
  const QIcon sizeless("/no/such/logo.png");
  ASSERT_TRUE(sizeless.availableSizes().isEmpty());
  QMetaObject::invokeMethod(bar, "ReloadLogo", Q_ARG(QIcon, sizeless));
  EXPECT_EQ(LogoColour(*bar), QColor(Qt::red));

  window.setWindowIcon(SolidIcon(Qt::blue));
  EXPECT_EQ(LogoColour(*bar), QColor(Qt::blue));
}

TEST(KorvaTitleBarTest, StartsWithTheApplicationsIcon) {
  QApplication* app = EnsureQtApp();
  const QIcon saved = app->windowIcon();
  QApplication::setWindowIcon(SolidIcon(Qt::green));
  KorvaTitleBar bar;
  EXPECT_EQ(LogoColour(bar), QColor(Qt::green));
  QApplication::setWindowIcon(saved);
}

}  // namespace
