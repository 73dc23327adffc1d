// A table model over a larger data set, one page at a time: page size (10
// rows by default), the page count from the total, the current page and its
// window of rows, and the signals of the page bar. Pages are counted from 1
// in `ToPage`; `PageSizeChanged` and `CorrectPageSizeOnRefresh` carry page
// counts, not rows.
#pragma once

#include "KorvaStandardItemModel.h"

class PagedKorvaItemModel : public KorvaStandardItemModel {
  Q_OBJECT

 public:
  // With `queryTotalOnRefresh`, page changes first ask `QueryTotalCount`.
  explicit PagedKorvaItemModel(QObject* parent = nullptr, bool queryTotalOnRefresh = false);
  ~PagedKorvaItemModel() override;

  // Goes to page 1 and loads it, without asking for the total and without
  // the refresh signals.
  void LoadFirstPage();
  // Asks for the total (when set to) and loads the current page.
  void ReloadPage();
  // Asks for the total and recomputes page count and current page; false
  // when the total could not be had (the model is then empty and reported
  // failed).
  bool RefreshTotalCount();
  // Sets the total and the page count and reports the page count; the
  // current page is not corrected.
  void SetTotalCount(int total);
  // Rows a page; a value below 1 counts as 1.
  void SetPageSize(int size);

  int CurPage() const { return cur_page_; }
  int CurPageIndex() const { return cur_page_index_; }
  int PageCount() const { return page_count_; }
  int TotalCount() const { return total_count_; }
  int PageSize() const { return page_size_; }
  int PageStart() const { return page_start_; }
  int PageEnd() const { return page_end_; }
  int PageRowCount() const { return page_row_count_; }

 signals:
  void HasPrePage(bool flag);
  void HasNextPage(bool flag);
  void PageSizeChanged(int size);
  void CorrectPageSizeOnRefresh(int pageSize, int curPageIndex);

 public slots:
  // Goes to `pageIndex` (from 1) and reloads it; outside 1 to the page
  // count nothing happens.
  void ToPage(int pageIndex);
  // Recomputes the current page without reloading its rows.
  void UpdateCurPage();

 protected:
  // Called by `UpdateCurPage`; a derived model may reload rows in place.
  virtual void RefreshCurPage();
  // Fills the model with rows `PageStart()` to `PageEnd()`.
  virtual void LoadPage() = 0;
  // The number of rows of the whole data set, negative on failure.
  virtual int QueryTotalCount();

  void UpdatePageRange();
  void ClearRows();
  void EmitPageNavigation();

 private:
  int PagesFor(int total) const;

  int cur_page_index_ = 0;
  int cur_page_ = 0;
  int page_count_ = 0;
  int total_count_ = 0;
  int page_size_ = 10;
  int page_start_ = 0;
  int page_end_ = 0;
  int page_row_count_ = 0;
  bool query_total_on_refresh_;
};
