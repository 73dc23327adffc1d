#include "KorvaPushButton.h"

#include <gtest/gtest.h>

#include <QPixmap>
#include <QVariant>

#include "AntiShakeGuard.h"
#include "WidgetTestUtil.h"
#include "support/QtTestApp.h"

namespace {

TEST(KorvaPushButtonTest, NewButtonShowsTheStandardLook) {
  EnsureQtApp();
  KorvaPushButton button;
  EXPECT_EQ(button.Type(), KorvaPushButton::Standard);
  EXPECT_TRUE(button.Enabled());
  EXPECT_TRUE(button.AntiShakeEnabled());
  EXPECT_EQ(button.AntiShakeIntervalMs(), 1000);
  EXPECT_EQ(button.styleSheet(), ResourceSheet(":/qss/standard_button.qss"));
  EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
}

TEST(KorvaPushButtonTest, EachTypeInEachStateLoadsItsSheet) {
  EnsureQtApp();
  struct Case {
    KorvaPushButton::ButtonType type;
    const char* enabled;
    const char* disabled;
  };
  for (const Case& c : {Case{KorvaPushButton::Standard, ":/qss/standard_button.qss",
                             ":/qss/standard_button_disable.qss"},
                        Case{KorvaPushButton::Important, ":/qss/important_button.qss",
                             ":/qss/important_button_disable.qss"},
                        Case{KorvaPushButton::Icon, ":/qss/icon_button.qss", ":/qss/icon_button.qss"},
                        Case{KorvaPushButton::Hyperlink, ":/qss/hyperlink_button.qss",
                             ":/qss/hyperlink_button_disable.qss"}}) {
    SCOPED_TRACE(c.enabled);
    KorvaPushButton button;
    button.SetType(c.type);
    EXPECT_EQ(button.styleSheet(), ResourceSheet(c.enabled));
    button.SetEnabled(false);
    EXPECT_EQ(button.styleSheet(), ResourceSheet(c.disabled));
    // The type set while disabled keeps the disabled look.
    button.SetType(c.type);
    EXPECT_EQ(button.styleSheet(), ResourceSheet(c.disabled));
    button.SetEnabled(true);
    EXPECT_EQ(button.styleSheet(), ResourceSheet(c.enabled));
  }
  // Through the property system, by the enumeration's value.
  KorvaPushButton button;
  ASSERT_TRUE(button.setProperty("buttonType", QVariant::fromValue(KorvaPushButton::Important)));
  EXPECT_EQ(button.styleSheet(), ResourceSheet(":/qss/important_button.qss"));
}

QIcon Solid(const QColor& colour) {
  QPixmap pixmap(16, 16);
  pixmap.fill(colour);
  return QIcon(pixmap);
}

bool Same(const QIcon& a, const QIcon& b) {
  if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
  return a.pixmap(16, 16).toImage() == b.pixmap(16, 16).toImage();
}

TEST(KorvaPushButtonTest, IconTypeShowsTheIconOfItsState) {
  EnsureQtApp();
  const QIcon red = Solid(Qt::red);
  const QIcon blue = Solid(Qt::blue);
  KorvaPushButton button;
  button.SetType(KorvaPushButton::Icon);
  button.SetEnableIcon(red);
  EXPECT_TRUE(Same(button.icon(), red));

  // No disabled icon: nothing shows while disabled.
  button.SetEnabled(false);
  EXPECT_TRUE(button.icon().isNull());
  // Set while disabled: shown at once.
  button.SetDisableIcon(blue);
  EXPECT_TRUE(Same(button.icon(), blue));
  button.SetEnabled(true);
  EXPECT_TRUE(Same(button.icon(), red));
  // Set while enabled: kept for later.
  const QIcon green = Solid(Qt::green);
  button.SetDisableIcon(green);
  EXPECT_TRUE(Same(button.icon(), red));
  EXPECT_TRUE(Same(button.DisableIcon(), green));

  // Another type keeps the icon last set.
  button.SetType(KorvaPushButton::Standard);
  EXPECT_TRUE(Same(button.icon(), red));
  button.SetEnabled(false);
  EXPECT_TRUE(Same(button.icon(), red));
}

TEST(KorvaPushButtonTest, AntiShakeGuardArithmetic) {
  int64_t now = 50000;
  AntiShakeGuard guard([&now] { return now; });
  EXPECT_FALSE(guard.IsRepeated());
  EXPECT_EQ(guard.LastAcceptedMs(), 50000);

  now += 999;
  EXPECT_TRUE(guard.IsRepeated());
  EXPECT_EQ(guard.LastAcceptedMs(), 50000);

  now = 51000;
  EXPECT_FALSE(guard.IsRepeated());
  EXPECT_EQ(guard.LastAcceptedMs(), 51000);

  guard.SetInterval(0);
  EXPECT_FALSE(guard.IsRepeated());
  EXPECT_FALSE(guard.IsRepeated());
  now += 1;
  EXPECT_FALSE(guard.IsRepeated());
}

TEST(KorvaPushButtonTest, IntervalSetterFeedsTheGuard) {
  EnsureQtApp();
  KorvaPushButton button;
  button.SetAntiShakeIntervalMs(250);
  EXPECT_EQ(button.AntiShakeIntervalMs(), 250);
  button.SetAntiShakeEnabled(false);
  EXPECT_FALSE(button.AntiShakeEnabled());
  EXPECT_EQ(button.property("antiShakeIntervalMs").toInt(), 250);
}

}  // namespace
