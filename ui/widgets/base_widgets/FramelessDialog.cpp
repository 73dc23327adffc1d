#include "FramelessDialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include "FramelessWindowSteps.h"
#include "log/LogUtils.h"
#include "ui_utils/StyleUtils.h"
#include "ui_utils/UIPlatformUtil.h"

FramelessDialog::FramelessDialog(QWidget* parent, bool stayOnTop) : QDialog(parent) {
  frameless::MakeFrameless(this, stayOnTop);
  for (QScreen* screen : QGuiApplication::screens()) {
    connect(screen, &QScreen::logicalDotsPerInchChanged, this,
            &FramelessDialog::OnLogicalDotsPerInchChanged);
  }
  connect(this, &FramelessDialog::ActiveWindowSignal, this, &FramelessDialog::ActiveWindow);
}

FramelessDialog::~FramelessDialog() = default;

void FramelessDialog::OnLogicalDotsPerInchChanged(double dpi) {
  KLOG_DEBUG("FramelessDialog OnLogicalDotsPerInchChanged:%f", dpi);
  if (frameless::RefitToScreen(this)) KLOG_DEBUG("FramelessDialog Update Current Widget");
}

void FramelessDialog::ActiveWindow(bool moveToScreenCenter) {
  frameless::Activate(this, moveToScreenCenter);
}

void FramelessDialog::Accept() {
  if (UIPlatformUtil::DelayDialogAccept()) {
    QTimer::singleShot(100, this, &QDialog::accept);
  } else {
    accept();
  }
}

bool FramelessDialog::event(QEvent* event) {
  if (event->type() == QEvent::ApplicationWindowIconChange) {
    RefreshWindowIcon();
  } else if (frameless::IsAppTitleChange(event)) {
    emit AppTitleChanged();
  }
  return QDialog::event(event);
}

void FramelessDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  frameless::StartDrag(event, drag_start_global_pos_, drag_start_window_pos_, this);
}

void FramelessDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void FramelessDialog::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  dragging_ = frameless::DragStep(event, drag_start_global_pos_, drag_start_window_pos_, this);
}

void FramelessDialog::paintEvent(QPaintEvent* event) {
  PaintStyledBackground(this, QStyle::PE_Widget);
  QDialog::paintEvent(event);
  DrawBorder(this, rect(), QBrush(QColor(165, 165, 165), Qt::SolidPattern), 1.0);
  if (!native_window_ready_) InitNativeWindow();
}

bool FramelessDialog::nativeEvent(const QByteArray& eventType, void* message, long* result) {
  if (UIPlatformUtil::IsNcCalcSizeMessage(eventType, message)) {
    *result = 0;
    return true;
  }
  return QDialog::nativeEvent(eventType, message, result);
}

void FramelessDialog::InitNativeWindow() {
  native_window_ready_ = true;
  RefreshWindowIcon();
  frameless::InitNative(this);
}

void FramelessDialog::RefreshWindowIcon() {
  setWindowIcon(QIcon(":/img/ico.png"));
  emit windowIconChanged(QApplication::windowIcon());
}
