#include "MouseKeyboardEventFilter.h"

#include <QEvent>

bool MouseKeyboardEventFilter::eventFilter(QObject*, QEvent* event) {
  const QEvent::Type type = event->type();
  return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
         type == QEvent::KeyPress;
}
