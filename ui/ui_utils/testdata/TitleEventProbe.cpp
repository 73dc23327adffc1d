// A second library with its own copy of WidgetUtil, loaded by the tests with
// dlopen: it must see the event type the first copy registered.
#include "ui_utils/WidgetUtil.h"

extern "C" __attribute__((visibility("default"))) int KorvaProbeAppTitleChangeEventID() {
  return WidgetUtil::GetAppTitleChangeEventID();
}
