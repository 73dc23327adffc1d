// Refuses mouse presses and double clicks, with any button: the emulated
// disabled state of the widgets. Releases, moves, hover, tool tips and keys
// pass, so a refused widget still shows its cursor and tip and can be worked
// from the keyboard.
#pragma once

#include <QObject>

class MouseClickEventFilter : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // True: the event is consumed and never reaches `watched`.
  bool eventFilter(QObject* watched, QEvent* event) override;
};
