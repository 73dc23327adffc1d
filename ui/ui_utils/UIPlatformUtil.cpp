#include "UIPlatformUtil.h"

#include <QMouseEvent>
#include <QWidget>

void UIPlatformUtil::ExtendFrameIntoClientArea(QWidget*, int) {}

void UIPlatformUtil::RefreshWindowFrame(QWidget*) {}

void UIPlatformUtil::BringWindowToFront(QWidget* window, bool stay_on_top) {
  if (window == nullptr || stay_on_top) return;
  window->raise();
  window->activateWindow();
}

void UIPlatformUtil::RecordDragStart(QMouseEvent* event, QPoint& last_global_pos,
                                     QPoint& last_window_pos, QWidget* window) {
  if (event == nullptr || window == nullptr) return;
  last_global_pos = event->globalPos();
  last_window_pos = window->pos();
}

void UIPlatformUtil::DragMoveWindow(QMouseEvent* event, QPoint& last_global_pos,
                                    QPoint& last_window_pos, QWidget* window) {
  if (event == nullptr || window == nullptr) return;
  const QPoint target = last_window_pos + (event->globalPos() - last_global_pos);
  window->move(target);
  if (window->pos() != target) window->move(target);
  last_global_pos = event->globalPos();
  last_window_pos = target;
}

bool UIPlatformUtil::IsCloseMessage(const QByteArray&, void*) { return false; }

bool UIPlatformUtil::IsNcCalcSizeMessage(const QByteArray&, void*) { return false; }
