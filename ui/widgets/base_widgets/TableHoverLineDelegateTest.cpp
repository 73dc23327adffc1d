#include "TableHoverLineDelegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHoverEvent>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTableView>
#include <QTest>

#include "TableItemSpaceStyle.h"
#include "support/QtTestApp.h"

namespace {

const QColor kHover(0, 200, 0);

class HoverTable {
 public:
  explicit HoverTable(QAbstractItemModel* model) {
    view.setModel(model);
    view.setItemDelegate(new TableHoverLineDelegate(&view));
    view.setStyleSheet(
        "QTableView { background: white; gridline-color: white; selection-background-color: white; }"
        "QTableView::item:hover { background-color: rgb(0, 200, 0); }");
    view.setShowGrid(false);
    view.resize(400, 200);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }

  // Hovers the cell and returns what the view shows.
  QImage HoverAndGrab(int row, int column) {
    const QPoint at = view.visualRect(view.model()->index(row, column)).center();
    QHoverEvent move(QEvent::HoverMove, at, QPoint(-1, -1));
    QApplication::sendEvent(view.viewport(), &move);
    view.viewport()->repaint();
    return view.viewport()->grab().toImage();
  }

  // The colour in the middle of a cell's left quarter (away from its text).
  QColor Cell(const QImage& image, int row, int column) {
    const QRect rect = view.visualRect(view.model()->index(row, column));
    return image.pixelColor(rect.left() + 3, rect.top() + 3);
  }

  QTableView view;
};

QStandardItemModel* Grid(QObject* parent) {
  auto* model = new QStandardItemModel(3, 3, parent);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) model->setItem(r, c, new QStandardItem);
  }
  return model;
}

TEST(TableHoverLineDelegateTest, TheHoveredRowLightsUpButNotTheCurrentRow) {
  EnsureQtApp();
  QObject owner;
  QStandardItemModel* model = Grid(&owner);
  HoverTable table(model);
  table.view.setCurrentIndex(model->index(0, 0));

  QImage image = table.HoverAndGrab(1, 1);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(table.Cell(image, 1, c), kHover) << "column " << c;
  EXPECT_NE(table.Cell(image, 2, 0), kHover);

  // On the current row only the hovered cell itself shows the hover look.
  image = table.HoverAndGrab(0, 1);
  EXPECT_EQ(table.Cell(image, 0, 1), kHover);
  EXPECT_NE(table.Cell(image, 0, 0), kHover);
  EXPECT_NE(table.Cell(image, 0, 2), kHover);
}

TEST(TableHoverLineDelegateTest, AnItemlessCellIsLeftUnpainted) {
  EnsureQtApp();
  QObject owner;
  QStandardItemModel* model = Grid(&owner);
  delete model->takeItem(2, 1);
  HoverTable table(model);
  const QImage image = table.HoverAndGrab(2, 1);
  for (int c = 0; c < 3; ++c) EXPECT_NE(table.Cell(image, 2, c), kHover) << "column " << c;
}

TEST(TableHoverLineDelegateTest, OtherModelsPaintNormally) {
  EnsureQtApp();
  QStringListModel model({"one", "two", "three"});
  HoverTable table(&model);
  const QImage image = table.HoverAndGrab(1, 0);
  EXPECT_EQ(table.Cell(image, 1, 0), kHover);
  EXPECT_NE(table.Cell(image, 0, 0), kHover);
}

TEST(TableItemSpaceStyleTest, ChangesOnlyTheFocusFrameMargin) {
  EnsureQtApp();
  TableItemSpaceStyle style(9);
  QProxyStyle base;
  EXPECT_EQ(style.pixelMetric(QStyle::PM_FocusFrameHMargin), 9);
  EXPECT_EQ(style.pixelMetric(QStyle::PM_SmallIconSize), base.pixelMetric(QStyle::PM_SmallIconSize));
}

}  // namespace
