// The combo box: wheel, tool tips, the closed box's text, the emulated
// disabled state and focus.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "KorvaComboBox.h"
#include "WidgetTestUtil.h"
#include "support/QtTestApp.h"

namespace {

// A look that draws the text in pure red and no arrow, so the text's
// pixels can be found.
const char* kRedTextSheet =
    "QComboBox { color: #ff0000; background: white; border: none; padding-left: 10px; }"
    "QComboBox::drop-down { border: none; width: 0px; } QComboBox::down-arrow { image: none; }";

// The right-most column holding a reddish pixel, or -1.
int RightmostRedColumn(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  int rightmost = -1;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 120 && c.blue() < 120) rightmost = std::max(rightmost, x);
    }
  }
  return rightmost;
}

TEST(KorvaComboBoxTest, WheelNeverChangesTheClosedBox) {
  EnsureQtApp();
  KorvaComboBox box;
  for (const char* text : {"one", "two", "three"}) box.AddItem(text);
  box.setCurrentIndex(1);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  for (int delta : {120, -120, -240}) {
    QWheelEvent wheel(QPointF(10, 10), QPointF(box.mapToGlobal(QPoint(10, 10))), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&box, &wheel);
    EXPECT_EQ(box.currentIndex(), 1);
  }
}

TEST(KorvaComboBoxTest, AddItemGivesToolTipsAndTheSelectedTextBecomesTheBoxTip) {
  EnsureQtApp();
  KorvaComboBox box;
  const QString long_text = "a rather long item text that does not fit the popup at all";
  box.AddItem("short");
  box.AddItem(QIcon(), long_text);
  box.addItem("plain");
  EXPECT_EQ(box.itemData(0, Qt::ToolTipRole).toString(), "short");
  EXPECT_EQ(box.itemData(1, Qt::ToolTipRole).toString(), long_text);
  EXPECT_FALSE(box.itemData(2, Qt::ToolTipRole).isValid());
  EXPECT_EQ(box.toolTip(), "short");
  box.setCurrentIndex(1);
  EXPECT_EQ(box.toolTip(), long_text);
  EXPECT_EQ(box.view()->textElideMode(), Qt::ElideRight);
  box.clear();
  EXPECT_EQ(box.toolTip(), "");
}

TEST(KorvaComboBoxTest, ClosedBoxShowsAtMostWidthLess45PixelsOfText) {
  EnsureQtApp();
  struct Case {
    int width;
    int max_right;  // -1: no text at all
  };
  for (const Case& c : {Case{100, 10 + 55}, Case{45, -1}, Case{30, -1}}) {
    SCOPED_TRACE(c.width);
    KorvaComboBox box;
    box.setStyleSheet(kRedTextSheet);
    box.AddItem("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    box.setFixedSize(c.width, 32);
    const int right = RightmostRedColumn(&box);
    if (c.max_right < 0) {
      EXPECT_EQ(right, -1);
    } else {
      EXPECT_GT(right, 10 + 30);
      EXPECT_LE(right, c.max_right);
    }
  }
}

TEST(KorvaComboBoxTest, TextHandlerChangesOnlyTheClosedBox) {
  EnsureQtApp();
  KorvaComboBox handled;
  handled.AddItem("abc");
  handled.SetShowTextHandleFunc([](const QString& text) { return text.toUpper(); });
  KorvaComboBox upper;
  upper.AddItem("ABC");
  KorvaComboBox plain;
  plain.AddItem("abc");
  for (KorvaComboBox* box : {&handled, &upper, &plain}) box->setFixedSize(160, 32);
  EXPECT_EQ(handled.grab().toImage(), upper.grab().toImage());
  EXPECT_NE(handled.grab().toImage(), plain.grab().toImage());
  EXPECT_EQ(handled.currentText(), "abc");
  EXPECT_EQ(handled.itemText(0), "abc");
  EXPECT_EQ(handled.view()->model()->index(0, 0).data().toString(), "abc");
}

TEST(KorvaComboBoxTest, EmulatedDisabledStateAndNoFocus) {
  EnsureQtApp();
  for (bool through_property : {false, true}) {
    SCOPED_TRACE(through_property ? "via the property" : "via SetEnabled");
    KorvaComboBox box;
    box.AddItem("one");
    box.AddItem("two");
    box.resize(120, 32);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    EXPECT_EQ(box.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(box.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(box.styleSheet(), ResourceSheet(":/qss/combobox.qss"));
    EXPECT_EQ(box.view()->styleSheet(), ResourceSheet(":/qss/view.qss"));
    EXPECT_EQ(box.view()->verticalScrollBar()->styleSheet(),
              ResourceSheet(":/qss/vertical_scroll_bar.qss"));

    if (through_property) {
      ASSERT_TRUE(box.setProperty("enabled", false));
    } else {
      box.SetEnabled(false);
    }
    EXPECT_FALSE(box.Enabled());
    EXPECT_TRUE(box.isEnabled());
    EXPECT_EQ(box.cursor().shape(), Qt::ForbiddenCursor);
    EXPECT_EQ(box.styleSheet(), ResourceSheet(":/qss/combobox_disable.qss"));
    EXPECT_EQ(box.toolTip(), "one");
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 16));
    QTest::mouseDClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 16));
    EXPECT_FALSE(box.view()->isVisible());
    EXPECT_FALSE(box.hasFocus());

    box.setStyleSheet("QWidget {}");
    box.SetEnabled(false);  // the value it has: nothing changes
    EXPECT_EQ(box.styleSheet(), "QWidget {}");

    box.SetEnabled(true);
    EXPECT_EQ(box.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(box.styleSheet(), ResourceSheet(":/qss/combobox.qss"));
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 16));
    EXPECT_TRUE(box.view()->isVisible());
    box.hidePopup();
    EXPECT_FALSE(box.hasFocus());
  }
}

}  // namespace
