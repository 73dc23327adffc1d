// Refuses mouse presses, double clicks and key presses; key releases and
// focus changes pass.
#pragma once

#include <QObject>

class MouseKeyboardEventFilter : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // True: the event is consumed and never reaches `watched`.
  bool eventFilter(QObject* watched, QEvent* event) override;
};
