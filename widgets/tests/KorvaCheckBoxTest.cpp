#include "KorvaCheckBox.h"

#include <gtest/gtest.h>

#include <QTest>

#include "KorvaRadioButton.h"
#include "WidgetTestUtil.h"
#include "support/QtTestApp.h"

namespace {

TEST(KorvaCheckBoxTest, EachTypeInEachStateLoadsItsSheet) {
  EnsureQtApp();
  struct Case {
    KorvaCheckBox::CheckBoxType type;
    const char* enabled;
    const char* disabled;
  };
  for (const Case& c :
       {Case{KorvaCheckBox::Standard, ":/qss/standard_checkbox.qss",
             ":/qss/standard_checkbox_disable.qss"},
        Case{KorvaCheckBox::Title, ":/qss/title_checkbox.qss", ":/qss/title_checkbox_disable.qss"},
        Case{KorvaCheckBox::Heading, ":/qss/heading_checkbox.qss",
             ":/qss/heading_checkbox_disable.qss"}}) {
    SCOPED_TRACE(c.enabled);
    KorvaCheckBox box;
    box.SetType(c.type);
    EXPECT_EQ(box.styleSheet(), ResourceSheet(c.enabled));
    box.SetEnabled(false);
    EXPECT_EQ(box.styleSheet(), ResourceSheet(c.disabled));
  }
}

TEST(KorvaCheckBoxTest, TypeSetWhileDisabledLoadsItsDisabledSheet) {
  EnsureQtApp();
  KorvaCheckBox box;
  box.SetEnabled(false);
  box.SetType(KorvaCheckBox::Title);
  EXPECT_EQ(box.styleSheet(), ResourceSheet(":/qss/title_checkbox_disable.qss"));
  EXPECT_TRUE(box.styleSheet().contains("600 16px"));
  box.SetType(KorvaCheckBox::Standard);
  EXPECT_EQ(box.styleSheet(), ResourceSheet(":/qss/standard_checkbox_disable.qss"));
}

TEST(KorvaCheckBoxTest, DisabledCheckedBoxKeepsItsStateAgainstClicksButNotCode) {
  EnsureQtApp();
  KorvaCheckBox box;
  box.resize(100, 24);
  box.show();
  box.setChecked(true);
  box.SetEnabled(false);
  QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(8, 12));
  EXPECT_TRUE(box.isChecked());
  EXPECT_TRUE(box.styleSheet().contains(":/img/checkbox_checked_disable.png"));
  box.setChecked(false);
  EXPECT_FALSE(box.isChecked());
  EXPECT_TRUE(box.styleSheet().contains("#bababa"));
}

TEST(KorvaRadioButtonTest, EachStateLoadsItsSheetAndDisabledHasNoHover) {
  EnsureQtApp();
  KorvaRadioButton radio;
  EXPECT_EQ(radio.styleSheet(), ResourceSheet(":/qss/radio_button.qss"));
  EXPECT_TRUE(radio.styleSheet().contains(":hover"));
  radio.SetEnabled(false);
  EXPECT_EQ(radio.styleSheet(), ResourceSheet(":/qss/radio_button_disable.qss"));
  EXPECT_FALSE(radio.styleSheet().contains(":hover"));
  radio.setChecked(true);
  EXPECT_TRUE(radio.isChecked());
}

}  // namespace
