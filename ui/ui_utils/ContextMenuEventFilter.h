// Refuses context menus, asked for by mouse or keyboard; everything else
// passes.
#pragma once

#include <QObject>

class ContextMenuEventFilter : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // True: the event is consumed and never reaches `watched`.
  bool eventFilter(QObject* watched, QEvent* event) override;
};
