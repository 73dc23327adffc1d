#include "MouseClickEventFilter.h"

#include <QEvent>

bool MouseClickEventFilter::eventFilter(QObject*, QEvent* event) {
  const QEvent::Type type = event->type();
  return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick;
}
