#include <gtest/gtest.h>

#include <QFile>
#include <QMovie>
#include <QPointer>
#include <QTest>

#include <cfloat>

#include "KorvaLoadingMaskWidget.h"
#include "KorvaMenu.h"
#include "KorvaStandardItemModel.h"
#include "ProgressTip.h"
#include "support/QtTestApp.h"

namespace {

QString Sheet(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

TEST(KorvaMenuTest, SheetsFrameAndSelfDeletion) {
  EnsureQtApp();
  struct Case {
    bool checkable;
    const char* sheet;
    const char* item_padding;
  };
  for (const Case& c : {Case{false, ":/qss/menu_action.qss", "padding-left: 8px;"},
                        Case{true, ":/qss/menu_action_checkable.qss", "padding-left: 4px;"}}) {
    SCOPED_TRACE(c.sheet);
    QPointer<KorvaMenu> menu = new KorvaMenu(c.checkable);
    EXPECT_EQ(menu->styleSheet(), Sheet(c.sheet));
    EXPECT_TRUE(menu->styleSheet().contains(c.item_padding));
    EXPECT_TRUE(menu->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(menu->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
    menu->addAction("first")->setCheckable(c.checkable);
    menu->addAction("second");
    menu->popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // The grey frame, half over the white background (see DrawBorder).
    const QImage image = menu->grab().toImage();
    EXPECT_NEAR(image.pixelColor(0, menu->height() / 2).red(), 210, 3);
    EXPECT_NEAR(image.pixelColor(menu->width() / 2, menu->height() - 1).green(), 210, 3);
    EXPECT_EQ(image.pixelColor(menu->width() / 2, 2), QColor(Qt::white));
    menu->close();
    QTRY_VERIFY(menu.isNull());
  }
}

TEST(KorvaLoadingMaskWidgetTest, CoversItsParentWhileShown) {
  EnsureQtApp();
  QWidget parent;
  parent.resize(400, 300);
  auto* mask = new KorvaLoadingMaskWidget(&parent);
  EXPECT_EQ(mask->objectName(), "korvaLoadingMaskWidget");
  EXPECT_TRUE(mask->Movie()->isValid());
  EXPECT_EQ(mask->Movie()->speed(), 200);
  parent.show();
  mask->Show();
  EXPECT_EQ(mask->size(), QSize(400, 300));
  EXPECT_TRUE(mask->isVisible());
  EXPECT_TRUE(mask->autoFillBackground());
  EXPECT_EQ(mask->palette().color(QPalette::Active, QPalette::Window), QColor(255, 255, 255, 100));
  EXPECT_EQ(mask->palette().color(QPalette::Inactive, QPalette::Window),
            QColor(255, 255, 255, 100));
  EXPECT_EQ(mask->Movie()->state(), QMovie::Running);
  mask->Hide();
  EXPECT_FALSE(mask->isVisible());
  EXPECT_EQ(mask->Movie()->state(), QMovie::NotRunning);

  // Without a parent widget there is nothing to cover.
  KorvaLoadingMaskWidget orphan;
  orphan.Show();
  EXPECT_FALSE(orphan.isVisible());
  EXPECT_EQ(orphan.Movie()->state(), QMovie::NotRunning);
}

// Records whether the mask showed while it loaded.
class WatchedModel : public KorvaStandardItemModel {
 public:
  QWidget* mask = nullptr;
  bool shown_while_loading = false;

 protected:
  void LoadData() override { shown_while_loading = mask->isVisible(); }
  void InitHeader() override {}
  void ReservedOperation() override {}
};

TEST(KorvaLoadingMaskWidgetTest, AConnectedMaskFollowsTheRefresh) {
  EnsureQtApp();
  QWidget parent;
  parent.resize(200, 100);
  parent.show();
  auto* mask = new KorvaLoadingMaskWidget(&parent);
  WatchedModel model;
  model.mask = mask;
  mask->ConnectModel(&model);
  model.Refresh();
  EXPECT_TRUE(model.shown_while_loading);
  EXPECT_FALSE(mask->isVisible());
}

TEST(ProgressTipTest, LayoutAtThirtyOfAHundred) {
  EnsureQtApp();
  ProgressTip tip;
  tip.SetSize(200, 43, 5);
  tip.SetValue(30, false);
  ProgressTip::Layout layout = tip.ComputeLayout();
  EXPECT_EQ(layout.reached, QRect(0, 38, 60, 5));
  EXPECT_EQ(layout.bar, QRect(0, 38, 200, 5));
  EXPECT_EQ(layout.balloon, QRect(29, 0, 62, 28));
  EXPECT_EQ(layout.text, "30%");

  tip.SetShowPercent(false);
  tip.SetValue(30.6, false);
  EXPECT_EQ(tip.ComputeLayout().text, "31");
}

TEST(ProgressTipTest, ReachedPartIsPainted) {
  EnsureQtApp();
  QWidget host;
  host.setStyleSheet("background: white;");
  host.resize(240, 80);
  auto* tip = new ProgressTip(&host);
  tip->SetSize(200, 43, 5);
  tip->SetBackgroundColor(QColor(220, 220, 220));
  tip->move(20, 20);
  tip->SetValue(30, false);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  const QImage image = host.grab().toImage();
  const QColor reached = image.pixelColor(20 + 30, 20 + 40);
  const QColor rest = image.pixelColor(20 + 150, 20 + 40);
  EXPECT_NEAR(reached.red(), 90, 12);
  EXPECT_NEAR(reached.blue(), 254, 12);
  EXPECT_NEAR(rest.red(), 220, 12);
}

TEST(ProgressTipTest, AnimatedValuesTakeTwentySteps) {
  EnsureQtApp();
  ProgressTip tip;
  auto tick = [&tip] { QMetaObject::invokeMethod(&tip, "AnimationDraw"); };
  // Stopping before any animation keeps the value.
  tip.StopAnimation();
  EXPECT_EQ(tip.Value(), 0.0);

  tip.SetValue(100, true);
  EXPECT_TRUE(tip.Animating());
  for (int i = 0; i < 19; ++i) tick();
  EXPECT_LT(tip.Value(), 100.0);
  tick();
  EXPECT_DOUBLE_EQ(tip.Value(), 100.0);
  EXPECT_TRUE(tip.Animating());
  tick();  // the tick after the last step ends the run
  EXPECT_FALSE(tip.Animating());
  EXPECT_EQ(tip.AnimationSteps(), 20);

  // A new animation half-way starts 20 fresh steps from where it is.
  tip.SetValue(0, true);
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_DOUBLE_EQ(tip.Value(), 50.0);
  tip.SetValue(100, true);
  EXPECT_EQ(tip.AnimationSteps(), 20);
  for (int i = 0; i < 20; ++i) tick();
  EXPECT_DOUBLE_EQ(tip.Value(), 100.0);

  tip.SetValue(40, true);
  tick();
  tip.StopAnimation();
  EXPECT_DOUBLE_EQ(tip.Value(), 40.0);
  EXPECT_FALSE(tip.Animating());
}

TEST(ProgressTipTest, AnEmptyOrTinyRangeDrawsWithoutFault) {
  EnsureQtApp();
  ProgressTip tip;
  tip.SetSize(200, 43, 5);
  tip.SetRange(50, 50);
  tip.SetValue(30, false);
  EXPECT_EQ(tip.ComputeLayout().reached.width(), 0);
  EXPECT_EQ(tip.ComputeLayout().text, "0%");
  EXPECT_FALSE(tip.grab().isNull());

  tip.SetRange(0, DBL_MIN);
  tip.SetValue(1e300, false);
  EXPECT_EQ(tip.ComputeLayout().reached.width(), 0);
  EXPECT_FALSE(tip.grab().isNull());

  tip.SetRange(0, 1e-3);
  tip.SetValue(1e9, false);
  EXPECT_EQ(tip.ComputeLayout().reached.width(), INT_MAX);
  EXPECT_FALSE(tip.grab().isNull());
}

}  // namespace
