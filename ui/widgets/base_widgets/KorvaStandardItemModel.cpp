#include "KorvaStandardItemModel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QStyle>

KorvaStandardItemModel::KorvaStandardItemModel(QObject* parent) : QStandardItemModel(parent) {
  connect(this, &KorvaStandardItemModel::RefreshEnd, this, &KorvaStandardItemModel::OnRefreshEnd);
}

KorvaStandardItemModel::~KorvaStandardItemModel() = default;

bool KorvaStandardItemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (index.column() == 0 && role == Qt::CheckStateRole) {
    UpdateCheckedCount(value == QVariant(static_cast<int>(Qt::Checked)));
  }
  return QStandardItemModel::setData(index, value, role);
}

void KorvaStandardItemModel::Stop() {
  stopped_ = true;
  blockSignals(true);
}

void KorvaStandardItemModel::SelectAll(bool isSelect) {
  const QVariant state(static_cast<int>(isSelect ? Qt::Checked : Qt::Unchecked));
  for (int row = 0; row < rowCount(); ++row) {
    if (item(row, 0) == nullptr) continue;
    setData(index(row, 0), state, Qt::CheckStateRole);
  }
  emit UpdateView();
}

void KorvaStandardItemModel::ResetOnFailure(int) {
  beginResetModel();
  clear();
  InitHeader();
  endResetModel();
  emit DataSize(0);
  emit RefreshFailed();
}

void KorvaStandardItemModel::ReservedHook() {}

void KorvaStandardItemModel::CheckAllSelected() { emit AllSelected(checked_count_ == rowCount()); }

void KorvaStandardItemModel::CorrectCheckedCount() {
  if (checked_count_ < 0) checked_count_ = 0;
  if (checked_count_ > rowCount()) checked_count_ = rowCount();
}

bool KorvaStandardItemModel::IsResetting() const { return resetting_; }

bool KorvaStandardItemModel::IsRefreshing() const { return refreshing_; }

bool KorvaStandardItemModel::IsStopped() const { return stopped_; }

int KorvaStandardItemModel::CheckedCount() const { return checked_count_; }

void KorvaStandardItemModel::UpdateCheckedCount(bool checked) {
  const int count = checked_count_;
  checked_count_ = checked ? count + 1 : count - 1;
  CorrectCheckedCount();
  emit HasSelectedItem(checked_count_ != 0);
  CheckAllSelected();
}

void KorvaStandardItemModel::Refresh() {
  BeginRefresh();
  LoadData();
  EndRefresh();
}

void KorvaStandardItemModel::OnHeaderResize(int logicalIndex, int, int newSize) {
  QStandardItem* header = horizontalHeaderItem(logicalIndex);
  if (header == nullptr || header->toolTip().isEmpty()) return;
  const int reserve =
      header->icon().isNull() ? 12 : QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize) + 2;
  header->setText(
      QApplication::fontMetrics().elidedText(header->toolTip(), Qt::ElideRight, newSize - reserve));
}

void KorvaStandardItemModel::BeginRefresh() {
  refreshing_ = true;
  emit RefreshBegin();
}

void KorvaStandardItemModel::EndRefresh() {
  refreshing_ = false;
  emit RefreshEnd();
}

void KorvaStandardItemModel::BeginReset() {
  resetting_ = true;
  if (rowCount() != 0) clear();
  beginResetModel();
  InitHeader();
}

void KorvaStandardItemModel::EndReset() {
  resetting_ = false;
  reset_pending_ = false;
  endResetModel();
}

void KorvaStandardItemModel::MarkResetPending() { reset_pending_ = true; }

bool KorvaStandardItemModel::IsResetPending() const { return reset_pending_; }

void KorvaStandardItemModel::OnRefreshEnd() {
  checked_count_ = 0;
  emit AllSelected(false);
}
