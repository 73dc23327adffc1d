#include "KorvaMenu.h"

#include "ui_utils/StyleUtils.h"
#include "ui_utils/UIPlatformUtil.h"

KorvaMenu::KorvaMenu(bool checkable, QWidget* parent) : QMenu(parent) {
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
  setAttribute(Qt::WA_DeleteOnClose);
  LoadStyleSheet(this, checkable ? ":/qss/menu_action_checkable.qss" : ":/qss/menu_action.qss",
                 true);
}

KorvaMenu::~KorvaMenu() = default;

void KorvaMenu::paintEvent(QPaintEvent* event) {
  PaintStyledBackground(this, QStyle::PE_Widget);
  QMenu::paintEvent(event);
  DrawBorder(this, rect(), QBrush(QColor(165, 165, 165), Qt::SolidPattern), 1.0);
  if (frame_extended_) return;
  frame_extended_ = true;
  UIPlatformUtil::ExtendFrameIntoClientArea(this, 1);
}

bool KorvaMenu::nativeEvent(const QByteArray& eventType, void* message, long* result) {
  if (UIPlatformUtil::IsNcCalcSizeMessage(eventType, message)) {
    *result = 0;
    return true;
  }
  return QWidget::nativeEvent(eventType, message, result);
}
