#include "EmulatedEnabledState.h"

#include <QWidget>

void ApplyEmulatedEnabledState(QWidget* widget, QObject* click_filter, bool enabled) {
  if (enabled) {
    widget->setCursor(Qt::PointingHandCursor);
    widget->removeEventFilter(click_filter);
  } else {
    widget->setCursor(Qt::ForbiddenCursor);
    widget->installEventFilter(click_filter);
  }
}
