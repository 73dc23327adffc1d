// The cursor and click filter of the widgets' emulated disabled state:
// enabled, the pointing hand and no filter; disabled, the forbidden cursor
// and `click_filter` installed on the widget, so mouse presses and double
// clicks never reach it while Qt still sees it enabled.
#pragma once

class QObject;
class QWidget;

void ApplyEmulatedEnabledState(QWidget* widget, QObject* click_filter, bool enabled);
