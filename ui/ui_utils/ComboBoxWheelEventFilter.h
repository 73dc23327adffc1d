// Keeps the mouse wheel from changing a combo box (or a subclass); every
// other event, and every event of other objects, passes.
#pragma once

#include <QObject>

class ComboBoxWheelEventFilter : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // True: the event is consumed and never reaches `watched`.
  bool eventFilter(QObject* watched, QEvent* event) override;
};
