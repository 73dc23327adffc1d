// The steps FramelessWidget and FramelessDialog share, on any top-level
// widget.
#pragma once

#include <QPoint>

class QEvent;
class QMouseEvent;
class QWidget;

namespace frameless {

// Frameless (and stay-on-top when asked), deleted when closed, re-fitted
// when any present screen's DPI changes.
void MakeFrameless(QWidget* window, bool stay_on_top);
// Restores a minimised window, shows, activates and raises it, and centres
// it on the primary screen's available area when asked.
void Activate(QWidget* window, bool move_to_screen_center);
// True when the event is the application-title-change event.
bool IsAppTitleChange(const QEvent* event);
// The window's size re-fitted to its hint, once, when its screen is one of
// the application's (screen names are unique); true when it was.
bool RefitToScreen(QWidget* window);
// The native set-up of the first paint, after the icon was refreshed.
void InitNative(QWidget* window);
// On a left press: the window comes forward and the drag starts.
void StartDrag(QMouseEvent* event, QPoint& global_pos, QPoint& window_pos, QWidget* window);
// On a move while dragging: the windowing system moves the window when it
// can (the drag then ends here); otherwise it is moved by hand.
bool DragStep(QMouseEvent* event, QPoint& global_pos, QPoint& window_pos, QWidget* window);

}  // namespace frameless
