#include "TableHoverLineDelegate.h"

#include <QAbstractItemView>
#include <QStandardItemModel>

TableHoverLineDelegate::TableHoverLineDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), view_(view) {}

TableHoverLineDelegate::~TableHoverLineDelegate() = default;

void TableHoverLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const auto* model = view_ != nullptr ? dynamic_cast<QStandardItemModel*>(view_->model()) : nullptr;
  if (!option.state.testFlag(QStyle::State_MouseOver) || model == nullptr) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  const QStandardItem* item = model->item(index.row(), index.column());
  if (item == nullptr) return;
  if (item->row() == view_->currentIndex().row()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  for (int column = 0; column < model->columnCount(); ++column) {
    const QModelIndex cell = model->index(item->row(), column);
    QStyleOptionViewItem cell_option(option);
    cell_option.rect = view_->visualRect(cell);
    QStyledItemDelegate::paint(painter, cell_option, cell);
  }
}
