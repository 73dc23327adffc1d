#include "KorvaPageButton.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "WidgetTestUtil.h"
#include "support/QtTestApp.h"
#include "ui_PageButtonForm.h"

namespace {

TEST(KorvaPageButtonTest, ArrowsOfBothTypesInBothStates) {
  EnsureQtApp();
  KorvaPageButton button;
  EXPECT_EQ(button.Type(), KorvaPageButton::PrePageButton);
  EXPECT_TRUE(IconShows(button.icon(), ":/img/left_arrow.png"));
  button.SetEnabled(false);
  EXPECT_TRUE(IconShows(button.icon(), ":/img/left_arrow_disable.png"));

  // A type change while disabled keeps the disabled look.
  button.SetType(KorvaPageButton::NextPageButton);
  EXPECT_EQ(button.Type(), KorvaPageButton::NextPageButton);
  EXPECT_TRUE(IconShows(button.icon(), ":/img/right_arrow_disable.png"));
  EXPECT_EQ(button.styleSheet(), ResourceSheet(":/qss/page_button_disable.qss"));
  button.SetEnabled(true);
  EXPECT_TRUE(IconShows(button.icon(), ":/img/right_arrow.png"));
  EXPECT_EQ(button.styleSheet(), ResourceSheet(":/qss/page_button.qss"));
}

TEST(KorvaPageButtonTest, FormSetsTheTypeByValue) {
  EnsureQtApp();
  QWidget host;
  Ui::PageButtonForm form;
  form.setupUi(&host);
  EXPECT_EQ(form.nextButton->Type(), KorvaPageButton::NextPageButton);
  EXPECT_TRUE(IconShows(form.nextButton->icon(), ":/img/right_arrow.png"));
  // "enabled" in a form reaches the button's own state, not Qt's.
  EXPECT_FALSE(form.disabledNextButton->Enabled());
  EXPECT_TRUE(form.disabledNextButton->isEnabled());
  EXPECT_TRUE(IconShows(form.disabledNextButton->icon(), ":/img/right_arrow_disable.png"));
  EXPECT_GT(QMetaType::type("KorvaPageButton::ButtonType"), 0);
}

}  // namespace
