// What the frameless windows need of the windowing system: their frame,
// dragging, bringing a window forward and reading native messages. On Linux
// there is no system frame to extend or refresh, and no native message
// means close or frame sizing: Qt delivers a close as a QCloseEvent.
// GUI thread only.
#pragma once

#include <QByteArray>
#include <QPoint>

class QMouseEvent;
class QWidget;

class UIPlatformUtil {
 public:
  // Does nothing: the window manager draws (or omits) the frame.
  static void ExtendFrameIntoClientArea(QWidget* window, int margin);
  // Does nothing, for the same reason.
  static void RefreshWindowFrame(QWidget* window);
  // Raises and activates the window, unless it stays on top anyway.
  static void BringWindowToFront(QWidget* window, bool stay_on_top);

  // On a press: remembers the mouse's global position and the window's.
  static void RecordDragStart(QMouseEvent* event, QPoint& last_global_pos, QPoint& last_window_pos,
                              QWidget* window);
  // On a move: moves the window by the mouse's travel since the last call
  // (twice when the first move lands elsewhere) and remembers both again.
  static void DragMoveWindow(QMouseEvent* event, QPoint& last_global_pos, QPoint& last_window_pos,
                             QWidget* window);

  // False on Linux: these are Windows messages.
  static bool IsCloseMessage(const QByteArray& event_type, void* message);
  static bool IsNcCalcSizeMessage(const QByteArray& event_type, void* message);
};
