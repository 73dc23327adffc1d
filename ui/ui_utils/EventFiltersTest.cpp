#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/QtTestApp.h"
#include "ui_utils/ComboBoxWheelEventFilter.h"
#include "ui_utils/ContextMenuEventFilter.h"
#include "ui_utils/MouseClickEventFilter.h"
#include "ui_utils/MouseKeyboardEventFilter.h"

namespace {

std::unique_ptr<QEvent> Mouse(QEvent::Type type, Qt::MouseButton button) {
  return std::make_unique<QMouseEvent>(type, QPointF(3, 3), QPointF(3, 3), QPointF(3, 3), button,
                                       button, Qt::NoModifier);
}

std::unique_ptr<QEvent> Wheel() {
  return std::make_unique<QWheelEvent>(QPointF(3, 3), QPointF(3, 3), QPoint(0, 0), QPoint(0, 120),
                                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
}

struct Case {
  std::string name;
  std::function<std::unique_ptr<QEvent>()> make;
  bool on_combo;
  // Consumed by ComboBoxWheel, ContextMenu, MouseClick, MouseKeyboard.
  bool consumed[4];
};

TEST(EventFiltersTest, EachFilterConsumesOnlyItsEventTypes) {
  EnsureQtApp();
  QComboBox combo;
  QWidget plain;
  ComboBoxWheelEventFilter wheel_filter;
  ContextMenuEventFilter menu_filter;
  MouseClickEventFilter click_filter;
  MouseKeyboardEventFilter mouse_key_filter;
  QObject* filters[4] = {&wheel_filter, &menu_filter, &click_filter, &mouse_key_filter};

  const std::vector<Case> cases = {
      {"wheel on a combo box", Wheel, true, {true, false, false, false}},
      {"wheel on a plain widget", Wheel, false, {false, false, false, false}},
      {"context menu by mouse",
       [] { return std::make_unique<QContextMenuEvent>(QContextMenuEvent::Mouse, QPoint(3, 3)); },
       false, {false, true, false, false}},
      {"context menu by keyboard",
       [] { return std::make_unique<QContextMenuEvent>(QContextMenuEvent::Keyboard, QPoint(3, 3)); },
       true, {false, true, false, false}},
      {"left press", [] { return Mouse(QEvent::MouseButtonPress, Qt::LeftButton); }, false,
       {false, false, true, true}},
      {"right press", [] { return Mouse(QEvent::MouseButtonPress, Qt::RightButton); }, true,
       {false, false, true, true}},
      {"double click", [] { return Mouse(QEvent::MouseButtonDblClick, Qt::LeftButton); }, false,
       {false, false, true, true}},
      {"release", [] { return Mouse(QEvent::MouseButtonRelease, Qt::LeftButton); }, false,
       {false, false, false, false}},
      {"move", [] { return Mouse(QEvent::MouseMove, Qt::NoButton); }, false,
       {false, false, false, false}},
      {"key press",
       [] { return std::make_unique<QKeyEvent>(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier); },
       true, {false, false, false, true}},
      {"key release",
       [] { return std::make_unique<QKeyEvent>(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier); },
       false, {false, false, false, false}},
      {"focus in", [] { return std::make_unique<QFocusEvent>(QEvent::FocusIn); }, false,
       {false, false, false, false}},
      {"focus out", [] { return std::make_unique<QFocusEvent>(QEvent::FocusOut); }, false,
       {false, false, false, false}},
      {"tool tip",
       [] { return std::make_unique<QHelpEvent>(QEvent::ToolTip, QPoint(3, 3), QPoint(3, 3)); },
       false, {false, false, false, false}},
      {"enter", [] { return std::make_unique<QEvent>(QEvent::Enter); }, false,
       {false, false, false, false}},
  };
  for (const Case& c : cases) {
    QObject* target = c.on_combo ? static_cast<QObject*>(&combo) : &plain;
    for (int i = 0; i < 4; ++i) {
      const std::unique_ptr<QEvent> event = c.make();
      EXPECT_EQ(filters[i]->eventFilter(target, event.get()), c.consumed[i])
          << c.name << ", filter " << filters[i]->metaObject()->className();
    }
  }
}

// Installed, the filter keeps a press from reaching the widget at all.
class PressCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(EventFiltersTest, AnInstalledClickFilterStopsPressesUntilRemoved) {
  EnsureQtApp();
  PressCounter widget;
  MouseClickEventFilter filter;
  widget.installEventFilter(&filter);
  auto press = Mouse(QEvent::MouseButtonPress, Qt::LeftButton);
  QCoreApplication::sendEvent(&widget, press.get());
  EXPECT_EQ(widget.presses, 0);
  widget.removeEventFilter(&filter);
  QCoreApplication::sendEvent(&widget, press.get());
  EXPECT_EQ(widget.presses, 1);
}

}  // namespace
