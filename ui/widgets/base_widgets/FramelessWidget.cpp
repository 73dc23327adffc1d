#include "FramelessWidget.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>

#include "FramelessWindowSteps.h"
#include "ui_utils/StyleUtils.h"
#include "ui_utils/UIPlatformUtil.h"

FramelessWidget::FramelessWidget(QWidget* parent, bool stayOnTop, bool embedded)
    : QWidget(parent), embedded_(embedded) {
  if (!embedded_) {
    frameless::MakeFrameless(this, stayOnTop);
    // Screens added later are not followed.
    for (QScreen* screen : QGuiApplication::screens()) {
      connect(screen, &QScreen::logicalDotsPerInchChanged, this,
              &FramelessWidget::OnLogicalDotsPerInchChanged);
    }
  }
  connect(this, &FramelessWidget::ActiveWindowSignal, this, &FramelessWidget::ActiveWindow);
}

FramelessWidget::~FramelessWidget() = default;

void FramelessWidget::OnLogicalDotsPerInchChanged(double) { frameless::RefitToScreen(this); }

void FramelessWidget::ActiveWindow(bool moveToScreenCenter) {
  emit WindowActive();
  if (embedded_) return;
  frameless::Activate(this, moveToScreenCenter);
}

bool FramelessWidget::event(QEvent* event) {
  if (event->type() == QEvent::ApplicationWindowIconChange) {
    RefreshWindowIcon();
  } else if (frameless::IsAppTitleChange(event)) {
    emit AppTitleChanged();
  }
  return QWidget::event(event);
}

void FramelessWidget::mousePressEvent(QMouseEvent* event) {
  if (embedded_) {
    QWidget::mousePressEvent(event);
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  frameless::StartDrag(event, drag_start_global_pos_, drag_start_window_pos_, this);
}

void FramelessWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (embedded_) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void FramelessWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  dragging_ = frameless::DragStep(event, drag_start_global_pos_, drag_start_window_pos_, this);
}

void FramelessWidget::paintEvent(QPaintEvent* event) {
  if (embedded_) {
    QWidget::paintEvent(event);
    return;
  }
  PaintStyledBackground(this, QStyle::PE_Widget);
  QWidget::paintEvent(event);
  DrawBorder(this, rect(), QBrush(QColor(165, 165, 165), Qt::SolidPattern), 1.0);
  if (!native_window_ready_) InitNativeWindow();
}

bool FramelessWidget::nativeEvent(const QByteArray& eventType, void* message, long* result) {
  if (embedded_) return QWidget::nativeEvent(eventType, message, result);
  if (UIPlatformUtil::IsNcCalcSizeMessage(eventType, message)) {
    *result = 0;
    return true;
  }
  if (UIPlatformUtil::IsCloseMessage(eventType, message)) {
    return NativeCloseEvent(eventType, message, result);
  }
  return QWidget::nativeEvent(eventType, message, result);
}

void FramelessWidget::InitNativeWindow() {
  native_window_ready_ = true;
  RefreshWindowIcon();
  frameless::InitNative(this);
}

bool FramelessWidget::NativeCloseEvent(const QByteArray& eventType, void* message, long* result) {
  return QWidget::nativeEvent(eventType, message, result);
}

void FramelessWidget::RefreshWindowIcon() {
  if (embedded_) return;
  setWindowIcon(QIcon(":/img/ico.png"));
  emit windowIconChanged(QApplication::windowIcon());
}
