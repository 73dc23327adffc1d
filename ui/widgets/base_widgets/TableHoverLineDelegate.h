// Lights up the whole row under the mouse: a cell painted in the hover
// state has every cell of its row painted in that state, except on the
// view's current row, which keeps its own look. Expects to be parented to
// the view that uses it, over a QStandardItemModel.
#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

class TableHoverLineDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit TableHoverLineDelegate(QAbstractItemView* view);
  ~TableHoverLineDelegate() override;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

 private:
  QAbstractItemView* view_;
};
