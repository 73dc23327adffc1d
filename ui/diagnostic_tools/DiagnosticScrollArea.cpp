#include "diagnostic_tools/DiagnosticScrollArea.h"

#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "ui_utils/StyleUtils.h"

DiagnosticScrollArea::DiagnosticScrollArea() {
  setWidgetResizable(true);
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
  setWidget(content);
  LoadStyleSheet(verticalScrollBar(), ":/qss/vertical_scroll_bar.qss", false);
  setStyleSheet("DiagnosticScrollArea{border: none;}");
}

void DiagnosticScrollArea::AddItemWidget(QWidget* widget) {
  auto* layout = static_cast<QVBoxLayout*>(this->widget()->layout());
  layout->insertWidget(layout->count() - 1, widget);
}
