#include "CheckBoxHeaderView.h"

#include <QCheckBox>
#include <QEvent>

#include "ui_utils/StyleUtils.h"

CheckBoxHeaderView::CheckBoxHeaderView(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), check_box_(new QCheckBox(this)) {
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  check_box_->setStyleSheet("padding-left:12px;background-color:#f3f3f3;");
  check_box_->setCursor(Qt::ArrowCursor);
  check_box_->installEventFilter(this);
  LoadStyleSheet(this, ":/qss/checkbox.qss", false);
  connect(check_box_, &QCheckBox::stateChanged, this, &CheckBoxHeaderView::OnCheckBoxStateChanged);
}

CheckBoxHeaderView::~CheckBoxHeaderView() = default;

bool CheckBoxHeaderView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == check_box_ && !check_box_enabled_ &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
    return true;
  }
  return QHeaderView::eventFilter(watched, event);
}

void CheckBoxHeaderView::SetCheckBoxState(bool isSelect) {
  blockSignals(true);
  check_box_->setCheckState(isSelect ? Qt::Checked : Qt::Unchecked);
  blockSignals(false);
}

void CheckBoxHeaderView::SetEnabled(bool enabled) {
  SetCheckBoxState(false);
  LoadStyleSheet(this, enabled ? ":/qss/checkbox.qss" : ":/qss/checkbox_disable.qss", true);
  check_box_enabled_ = enabled;
}

void CheckBoxHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  QHeaderView::paintSection(painter, rect, logicalIndex);
  if (logicalIndex == 0) check_box_->setGeometry(rect);
}

void CheckBoxHeaderView::OnCheckBoxStateChanged(int checkState) {
  emit SelectAll(checkState == Qt::Checked);
}
