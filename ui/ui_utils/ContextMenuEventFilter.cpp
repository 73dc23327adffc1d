#include "ContextMenuEventFilter.h"

#include <QEvent>

bool ContextMenuEventFilter::eventFilter(QObject*, QEvent* event) {
  return event->type() == QEvent::ContextMenu;
}
