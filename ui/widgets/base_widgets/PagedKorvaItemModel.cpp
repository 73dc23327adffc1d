#include "PagedKorvaItemModel.h"

#include <algorithm>
#include <cmath>

PagedKorvaItemModel::PagedKorvaItemModel(QObject* parent, bool queryTotalOnRefresh)
    : KorvaStandardItemModel(parent), query_total_on_refresh_(queryTotalOnRefresh) {}

PagedKorvaItemModel::~PagedKorvaItemModel() = default;

int PagedKorvaItemModel::PagesFor(int total) const {
  return static_cast<int>(std::ceil(static_cast<double>(total) / page_size_));
}

void PagedKorvaItemModel::UpdatePageRange() {
  cur_page_index_ = cur_page_ - 1;
  page_end_ = cur_page_ * page_size_ - 1;
  page_start_ = std::max(0, page_size_ * (cur_page_ - 1));
  if (page_end_ >= total_count_) page_end_ = total_count_ - 1;
  page_row_count_ = page_end_ - page_start_ + 1;
}

bool PagedKorvaItemModel::RefreshTotalCount() {
  const int total = QueryTotalCount();
  if (total < 0) {
    ClearRows();
    ResetOnFailure(0);
    return false;
  }
  if (total == total_count_) return true;
  page_count_ = PagesFor(total);
  total_count_ = total;
  emit DataSize(static_cast<qulonglong>(total));
  cur_page_ = std::max(cur_page_, 1);
  cur_page_ = std::min(cur_page_, page_count_);
  cur_page_index_ = cur_page_ - 1;
  emit CorrectPageSizeOnRefresh(page_count_, cur_page_index_);
  if (total_count_ == 0) ClearRows();
  return true;
}

void PagedKorvaItemModel::ClearRows() {
  BeginRefresh();
  setRowCount(0);
  EndRefresh();
}

void PagedKorvaItemModel::EmitPageNavigation() {
  emit HasPrePage(cur_page_ != 1);
  emit HasNextPage(cur_page_ != page_count_);
}

void PagedKorvaItemModel::ReloadPage() {
  if (query_total_on_refresh_ && !RefreshTotalCount()) return;
  UpdatePageRange();
  BeginRefresh();
  LoadPage();
  EndRefresh();
  EmitPageNavigation();
}

void PagedKorvaItemModel::ToPage(int pageIndex) {
  if (pageIndex < 1 || pageIndex > page_count_) return;
  cur_page_ = pageIndex;
  ReloadPage();
}

void PagedKorvaItemModel::UpdateCurPage() {
  if (query_total_on_refresh_ && !RefreshTotalCount()) return;
  UpdatePageRange();
  RefreshCurPage();
  EmitPageNavigation();
}

void PagedKorvaItemModel::LoadFirstPage() {
  cur_page_ = 1;
  UpdatePageRange();
  LoadPage();
  EmitPageNavigation();
}

void PagedKorvaItemModel::SetTotalCount(int total) {
  page_count_ = PagesFor(total);
  total_count_ = total;
  emit PageSizeChanged(page_count_);
}

void PagedKorvaItemModel::SetPageSize(int size) { page_size_ = std::max(1, size); }

void PagedKorvaItemModel::RefreshCurPage() {}

int PagedKorvaItemModel::QueryTotalCount() { return 0; }
