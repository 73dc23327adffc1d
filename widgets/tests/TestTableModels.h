// Small table models for the table widgets' tests: `rows` rows of two
// columns, a check box in column 0, each row reported with `AddLine`; and
// a click on a select-all header box.
#pragma once

#include <QCheckBox>
#include <QHeaderView>
#include <QTest>
#include <QStandardItem>
#include <QString>
#include <QStringList>

#include "widgets/base_widgets/KorvaStandardItemModel.h"
#include "widgets/base_widgets/PagedKorvaItemModel.h"

class RowsModel : public KorvaStandardItemModel {
 public:
  explicit RowsModel(int rows) : rows_(rows) { InitHeader(); }

  void SetRows(int rows) { rows_ = rows; }

 protected:
  void LoadData() override {
    removeRows(0, rowCount());
    for (int row = 0; row < rows_; ++row) {
      auto* name = new QStandardItem(QString("row %1").arg(row));
      name->setCheckable(true);
      name->setCheckState(Qt::Unchecked);
      appendRow({name, new QStandardItem(QString("value %1").arg(row))});
      emit AddLine(row);
    }
    emit DataSize(static_cast<qulonglong>(rows_));
  }
  void InitHeader() override { setHorizontalHeaderLabels({"Name", "Value"}); }
  void ReservedOperation() override {}

 private:
  int rows_;
};

class PagedRowsModel : public PagedKorvaItemModel {
 public:
  PagedRowsModel() { InitHeader(); }

 protected:
  void LoadPage() override {}
  void LoadData() override {}
  void InitHeader() override { setHorizontalHeaderLabels({"Name", "Value"}); }
  void ReservedOperation() override {}
};

// The header paints first, which puts the box over the first section.
inline void ClickHeaderBox(QCheckBox* box) {
  static_cast<QHeaderView*>(box->parentWidget())->viewport()->repaint();
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 15));
}
