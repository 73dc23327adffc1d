// The emulated disabled state, alike in the four buttons that carry it.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KorvaCheckBox.h"
#include "KorvaPageButton.h"
#include "KorvaPushButton.h"
#include "KorvaRadioButton.h"
#include "WidgetTestUtil.h"
#include "support/QtTestApp.h"

namespace {

struct Subject {
  std::string name;
  std::function<QAbstractButton*()> make;
  std::function<void(QAbstractButton*, bool)> set_enabled;
  const char* enabled_sheet;
  const char* disabled_sheet;
  // Push and page buttons ignore the value they already have; check and
  // radio boxes apply it again.
  bool same_value_reloads;
};

template <typename T>
Subject Make(const char* name, const char* enabled_sheet, const char* disabled_sheet,
             bool reloads) {
  return {name,
          [] { return new T; },
          [](QAbstractButton* w, bool enable) { static_cast<T*>(w)->SetEnabled(enable); },
          enabled_sheet,
          disabled_sheet,
          reloads};
}

std::vector<Subject> Subjects() {
  return {
      Make<KorvaPushButton>("push button", ":/qss/standard_button.qss",
                            ":/qss/standard_button_disable.qss", false),
      Make<KorvaCheckBox>("check box", ":/qss/standard_checkbox.qss",
                          ":/qss/standard_checkbox_disable.qss", true),
      Make<KorvaRadioButton>("radio button", ":/qss/radio_button.qss",
                             ":/qss/radio_button_disable.qss", true),
      Make<KorvaPageButton>("page button", ":/qss/page_button.qss", ":/qss/page_button_disable.qss",
                            false),
  };
}

// A click and a double click (press, release, double click, release) near
// the left edge, where the boxes have their indicator; the clicks the
// button reported.
int Clicks(QAbstractButton* button) {
  const QPoint at(8, button->height() / 2);
  QSignalSpy clicked(button, &QAbstractButton::clicked);
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseDClick(button, Qt::LeftButton, Qt::NoModifier, at);
  QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, at);
  return clicked.count();
}

TEST(EmulatedDisabledStateTest, DisabledRefusesTheMouseButNotTheKeyboard) {
  EnsureQtApp();
  for (const Subject& s : Subjects()) {
    for (bool through_property : {false, true}) {
      SCOPED_TRACE(s.name + (through_property ? " via the property" : " via SetEnabled"));
      std::unique_ptr<QAbstractButton> button(s.make());
      button->resize(120, 32);
      button->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(button.get()));
      EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
      EXPECT_EQ(button->styleSheet(), ResourceSheet(s.enabled_sheet));
      EXPECT_GT(Clicks(button.get()), 0);

      if (through_property) {
        ASSERT_TRUE(button->setProperty("enabled", false));
      } else {
        s.set_enabled(button.get(), false);
      }
      EXPECT_FALSE(button->property("enabled").toBool());
      EXPECT_TRUE(button->isEnabled());
      EXPECT_EQ(button->cursor().shape(), Qt::ForbiddenCursor);
      EXPECT_EQ(static_cast<int>(button->cursor().shape()), 14);
      EXPECT_EQ(button->styleSheet(), ResourceSheet(s.disabled_sheet));
      EXPECT_EQ(Clicks(button.get()), 0);

      // The keyboard still works the button.
      button->setFocus();
      QSignalSpy clicked(button.get(), &QAbstractButton::clicked);
      QTest::keyClick(button.get(), Qt::Key_Space);
      EXPECT_EQ(clicked.count(), 1);

      s.set_enabled(button.get(), true);
      EXPECT_EQ(static_cast<int>(button->cursor().shape()), 13);
      EXPECT_EQ(button->styleSheet(), ResourceSheet(s.enabled_sheet));
      EXPECT_GT(Clicks(button.get()), 0);

      // The value it already has: reloaded by the boxes only.
      button->setStyleSheet("QWidget {}");
      s.set_enabled(button.get(), true);
      EXPECT_EQ(button->styleSheet(),
                s.same_value_reloads ? ResourceSheet(s.enabled_sheet) : QString("QWidget {}"));
    }
  }
}

}  // namespace
