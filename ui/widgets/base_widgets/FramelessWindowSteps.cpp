#include "FramelessWindowSteps.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "ui_utils/StyleUtils.h"
#include "ui_utils/UIPlatformUtil.h"
#include "ui_utils/WidgetUtil.h"

namespace frameless {

void MakeFrameless(QWidget* window, bool stay_on_top) {
  Qt::WindowFlags flags = window->windowFlags() | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint;
  if (stay_on_top) flags |= Qt::WindowStaysOnTopHint;
  window->setWindowFlags(flags);
  window->setAttribute(Qt::WA_DeleteOnClose);
}

void Activate(QWidget* window, bool move_to_screen_center) {
  if (window->isMinimized()) window->showNormal();
  window->show();
  window->activateWindow();
  window->raise();
  if (!move_to_screen_center) return;
  // Absolute: the available area's own corner is not added.
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  window->move((available.width() - window->width()) / 2,
               (available.height() - window->height()) / 2);
}

bool IsAppTitleChange(const QEvent* event) {
  return event->type() == WidgetUtil::GetAppTitleChangeEventID();
}

bool RefitToScreen(QWidget* window) {
  const QPoint corner = window->screen()->geometry().topLeft();
  const QScreen* at = QGuiApplication::screenAt(corner);
  if (at == nullptr) return false;
  for (const QScreen* screen : QGuiApplication::screens()) {
    if (at->name() == screen->name()) {
      window->adjustSize();
      return true;
    }
  }
  return false;
}

void InitNative(QWidget* window) {
  UIPlatformUtil::ExtendFrameIntoClientArea(window, 1);
  UIPlatformUtil::BringWindowToFront(window, IsStayOnTop(window));
  if (QWindow* native = window->windowHandle()) {
    QObject::connect(native, &QWindow::screenChanged, window,
                     [window] { UIPlatformUtil::RefreshWindowFrame(window); });
  }
}

void StartDrag(QMouseEvent* event, QPoint& global_pos, QPoint& window_pos, QWidget* window) {
  UIPlatformUtil::BringWindowToFront(window, IsStayOnTop(window));
  UIPlatformUtil::RecordDragStart(event, global_pos, window_pos, window);
}

bool DragStep(QMouseEvent* event, QPoint& global_pos, QPoint& window_pos, QWidget* window) {
  QWindow* native = window->windowHandle();
  const bool bypass = window->windowFlags().testFlag(Qt::BypassWindowManagerHint);
  if (!bypass && native != nullptr && native->startSystemMove()) return false;
  UIPlatformUtil::DragMoveWindow(event, global_pos, window_pos, window);
  return true;
}

}  // namespace frameless
