#include "KorvaScrollArea.h"

#include <QEvent>
#include <QFrame>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "ui_utils/StyleUtils.h"

KorvaScrollArea::KorvaScrollArea(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  auto* content = new QWidget();
  auto* layout = new QVBoxLayout(content);
  layout->setSpacing(spacing_);
  layout->setContentsMargins(side_margin_, 0, side_margin_, spacing_);
  layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  setWidget(content);
  LoadStyleSheet(verticalScrollBar(), ":/qss/vertical_scroll_bar.qss", false);
  verticalScrollBar()->installEventFilter(this);
  LoadStyleSheet(this, ":/qss/scroll_area.qss", false);
}

KorvaScrollArea::~KorvaScrollArea() = default;

void KorvaScrollArea::AddWidgetWithSeparateLine(QWidget* widget) {
  QWidget* content = this->widget();
  auto* layout = static_cast<QBoxLayout*>(content->layout());
  const int children = content->children().size();
  int index = children - 1;
  if (content->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly) != nullptr) {
    auto* line = new QFrame();
    line->setMinimumHeight(1);
    line->setMaximumHeight(1);
    line->setStyleSheet("background-color:#e8e8e8;\n");
    line->setFrameShadow(QFrame::Plain);
    line->setFrameShape(QFrame::HLine);
    layout->insertWidget(children - 1, line);
    index = children;
  }
  QSizePolicy policy = widget->sizePolicy();
  policy.setVerticalPolicy(QSizePolicy::Fixed);
  widget->setSizePolicy(policy);
  layout->insertWidget(index, widget);
}

bool KorvaScrollArea::HideWidget(QWidget* widget) {
  widget->setVisible(false);
  widget->setEnabled(false);
  const QObjectList& children = this->widget()->children();
  const int position = children.indexOf(widget);
  if (position > 0) {
    auto* line = qobject_cast<QFrame*>(children.at(position - 1));
    if (line != nullptr) {
      line->setVisible(false);
      line->setEnabled(false);
    }
  }
  for (QObject* child : children) {
    auto* shown = qobject_cast<QWidget*>(child);
    if (shown != nullptr && (shown->isEnabled() || !shown->isHidden())) return false;
  }
  return true;
}

bool KorvaScrollArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched == verticalScrollBar() &&
      (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    QLayout* layout = widget()->layout();
    QMargins margins = layout->contentsMargins();
    const int bar = verticalScrollBar()->width();
    margins.setRight(margins.right() + (event->type() == QEvent::Show ? -bar : bar));
    layout->setContentsMargins(margins);
  }
  return QScrollArea::eventFilter(watched, event);
}
