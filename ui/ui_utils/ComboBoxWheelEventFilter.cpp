#include "ComboBoxWheelEventFilter.h"

#include <QEvent>

bool ComboBoxWheelEventFilter::eventFilter(QObject* watched, QEvent* event) {
  return event->type() == QEvent::Wheel && watched->inherits("QComboBox");
}
