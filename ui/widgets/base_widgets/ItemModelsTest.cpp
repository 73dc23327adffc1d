#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QPixmap>
#include <QStyle>

#include <string>
#include <utility>
#include <vector>

#include "PagedKorvaItemModel.h"
#include "support/QtTestApp.h"

namespace {

// A small derived model: `rows` checkable rows on refresh, the rows of the
// page on a page load, `total` as the data set's size.
class TableModel : public PagedKorvaItemModel {
 public:
  explicit TableModel(bool query_total = true) : PagedKorvaItemModel(nullptr, query_total) {}

  int rows = 0;
  int total = 0;
  std::vector<std::pair<int, int>> pages_loaded;
  int current_page_refreshes = 0;

  void AddRows(int count) {
    for (int i = 0; i < count; ++i) {
      auto* cell = new QStandardItem("row");
      cell->setCheckable(true);
      appendRow({cell, new QStandardItem("second")});
    }
  }

 protected:
  void LoadData() override { AddRows(rows); }
  void InitHeader() override { setHorizontalHeaderLabels({"name", "value"}); }
  void ReservedOperation() override {}
  void LoadPage() override {
    pages_loaded.emplace_back(PageStart(), PageEnd());
    setRowCount(0);
    AddRows(PageRowCount());
  }
  int QueryTotalCount() override { return total; }
  void RefreshCurPage() override { ++current_page_refreshes; }
};

// Every signal of the model, in order, as "name" or "name:arguments".
class SignalLog {
 public:
  explicit SignalLog(TableModel& model) {
    auto add = [this](std::string line) { lines.push_back(std::move(line)); };
    auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
    QObject::connect(&model, &TableModel::RefreshBegin, [add] { add("RefreshBegin"); });
    QObject::connect(&model, &TableModel::RefreshEnd, [add] { add("RefreshEnd"); });
    QObject::connect(&model, &TableModel::UpdateView, [add] { add("UpdateView"); });
    QObject::connect(&model, &TableModel::RefreshFailed, [add] { add("RefreshFailed"); });
    QObject::connect(&model, &TableModel::AllSelected,
                     [add, flag](bool b) { add("AllSelected:" + flag(b)); });
    QObject::connect(&model, &TableModel::HasSelectedItem,
                     [add, flag](bool b) { add("HasSelectedItem:" + flag(b)); });
    QObject::connect(&model, &TableModel::DataSize,
                     [add](qulonglong n) { add("DataSize:" + std::to_string(n)); });
    QObject::connect(&model, &TableModel::HasPrePage,
                     [add, flag](bool b) { add("HasPrePage:" + flag(b)); });
    QObject::connect(&model, &TableModel::HasNextPage,
                     [add, flag](bool b) { add("HasNextPage:" + flag(b)); });
    QObject::connect(&model, &TableModel::PageSizeChanged,
                     [add](int n) { add("PageSizeChanged:" + std::to_string(n)); });
    QObject::connect(&model, &TableModel::CorrectPageSizeOnRefresh, [add](int pages, int index) {
      add("CorrectPageSizeOnRefresh:" + std::to_string(pages) + "," + std::to_string(index));
    });
  }
  std::vector<std::string> lines;
};

using Lines = std::vector<std::string>;

void Check(TableModel& model, int row, int column = 0, Qt::CheckState state = Qt::Checked,
           int role = Qt::CheckStateRole) {
  model.setData(model.index(row, column), static_cast<int>(state), role);
}

TEST(ItemModelsTest, RefreshEndsWithNothingCheckedBeforeTheViewsHearOfIt) {
  TableModel model;
  model.rows = 3;
  model.Refresh();
  Check(model, 0);
  SignalLog log(model);
  model.Refresh();
  // The model's own slot runs first, inside the emission of RefreshEnd.
  EXPECT_EQ(log.lines, (Lines{"RefreshBegin", "AllSelected:0", "RefreshEnd"}));
  EXPECT_EQ(model.CheckedCount(), 0);
  EXPECT_FALSE(model.IsRefreshing());
}

TEST(ItemModelsTest, CheckedRowsAreCountedWithinZeroAndTheRowCount) {
  TableModel model;
  model.AddRows(1);
  SignalLog one(model);
  Check(model, 0);
  EXPECT_EQ(one.lines, (Lines{"HasSelectedItem:1", "AllSelected:1"}));
  EXPECT_EQ(model.CheckedCount(), 1);

  model.AddRows(2);
  SignalLog three(model);
  Check(model, 0);  // the same row again counts again, up to the row count
  Check(model, 0);
  Check(model, 0);
  EXPECT_EQ(model.CheckedCount(), 3);
  EXPECT_EQ(three.lines.back(), "AllSelected:1");
  for (int i = 0; i < 5; ++i) Check(model, 1, 0, Qt::Unchecked);
  EXPECT_EQ(model.CheckedCount(), 0);
  EXPECT_EQ(three.lines.back(), "AllSelected:0");
  EXPECT_EQ(three.lines[three.lines.size() - 2], "HasSelectedItem:0");

  // Other columns and other roles leave the count alone.
  SignalLog others(model);
  Check(model, 0, 1);
  model.setData(model.index(0, 0), static_cast<int>(Qt::Checked), Qt::DisplayRole);
  EXPECT_TRUE(others.lines.empty());
  EXPECT_EQ(model.CheckedCount(), 0);
}

TEST(ItemModelsTest, SelectAllChecksEveryRowAndSkipsRowsWithoutAFirstItem) {
  TableModel model;
  model.AddRows(5);
  SignalLog log(model);
  model.SelectAll(true);
  EXPECT_EQ(model.CheckedCount(), 5);
  EXPECT_EQ(log.lines.back(), "UpdateView");
  EXPECT_EQ(log.lines[log.lines.size() - 2], "AllSelected:1");
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "UpdateView"), 1);
  for (int row = 0; row < 5; ++row) EXPECT_EQ(model.item(row, 0)->checkState(), Qt::Checked);

  model.SelectAll(false);
  EXPECT_EQ(model.CheckedCount(), 0);
  EXPECT_EQ(log.lines[log.lines.size() - 2], "AllSelected:0");

  model.appendRow({nullptr, new QStandardItem("no first cell")});
  model.SelectAll(true);
  EXPECT_EQ(model.item(5, 0), nullptr);
  EXPECT_EQ(model.CheckedCount(), 5);
}

TEST(ItemModelsTest, HeaderTitlesAreElidedToTheColumn) {
  EnsureQtApp();
  TableModel model;
  const QString title = "A rather long column title that needs room";
  auto* plain = new QStandardItem(title);
  plain->setToolTip(title);
  auto* with_icon = new QStandardItem(title);
  with_icon->setToolTip(title);
  QPixmap pixmap(8, 8);
  pixmap.fill(Qt::red);
  with_icon->setIcon(QIcon(pixmap));
  model.setHorizontalHeaderItem(0, plain);
  model.setHorizontalHeaderItem(1, with_icon);
  model.setHorizontalHeaderItem(2, new QStandardItem("no tool tip"));

  const QFontMetrics metrics = QApplication::fontMetrics();
  model.OnHeaderResize(0, 300, 100);
  EXPECT_EQ(plain->text(), metrics.elidedText(title, Qt::ElideRight, 88));
  EXPECT_NE(plain->text(), title);
  const int icon_reserve = QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize) + 2;
  model.OnHeaderResize(1, 300, 100);
  EXPECT_EQ(with_icon->text(), metrics.elidedText(title, Qt::ElideRight, 100 - icon_reserve));
  model.OnHeaderResize(2, 300, 10);
  EXPECT_EQ(model.horizontalHeaderItem(2)->text(), "no tool tip");
  model.OnHeaderResize(7, 300, 10);  // no header item
}

TEST(ItemModelsTest, PagingOverTwentyFiveRows) {
  TableModel model;
  model.total = 25;
  SignalLog log(model);
  ASSERT_TRUE(model.RefreshTotalCount());
  EXPECT_EQ(model.PageCount(), 3);
  EXPECT_EQ(log.lines, (Lines{"DataSize:25", "CorrectPageSizeOnRefresh:3,0"}));

  log.lines.clear();
  model.ToPage(3);
  EXPECT_EQ(log.lines, (Lines{"RefreshBegin", "AllSelected:0", "RefreshEnd", "HasPrePage:1",
                              "HasNextPage:0"}));
  ASSERT_EQ(model.pages_loaded.size(), 1u);
  EXPECT_EQ(model.pages_loaded[0], std::make_pair(20, 24));
  EXPECT_EQ(model.rowCount(), 5);

  log.lines.clear();
  model.ToPage(4);
  model.ToPage(0);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(model.pages_loaded.size(), 1u);
  EXPECT_EQ(model.CurPage(), 3);
}

TEST(ItemModelsTest, FallingTotals) {
  struct Case {
    const char* name;
    int new_total;
    int pages;
    int page;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"25 to 5", 5, 1, 1,
       {"DataSize:5", "CorrectPageSizeOnRefresh:1,0", "HasPrePage:0", "HasNextPage:0"}},
      {"25 to 0", 0, 0, 0,
       {"DataSize:0", "CorrectPageSizeOnRefresh:0,-1", "RefreshBegin", "AllSelected:0",
        "RefreshEnd", "HasPrePage:1", "HasNextPage:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableModel model;
    model.total = 25;
    ASSERT_TRUE(model.RefreshTotalCount());
    model.ToPage(3);
    model.total = c.new_total;
    SignalLog log(model);
    model.UpdateCurPage();
    EXPECT_EQ(log.lines, c.lines);
    EXPECT_EQ(model.PageCount(), c.pages);
    EXPECT_EQ(model.CurPage(), c.page);
    EXPECT_EQ(model.current_page_refreshes, 1);
  }
}

TEST(ItemModelsTest, AFirstTotalOfZeroChangesNothing) {
  TableModel model;
  SignalLog log(model);
  EXPECT_TRUE(model.RefreshTotalCount());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(model.PageCount(), 0);
  EXPECT_EQ(model.CurPage(), 0);
}

TEST(ItemModelsTest, ANegativeTotalDuringToPageEmptiesTheModel) {
  TableModel model;
  model.total = 25;
  ASSERT_TRUE(model.RefreshTotalCount());
  model.ToPage(1);
  model.total = -1;
  SignalLog log(model);
  model.ToPage(2);
  EXPECT_EQ(log.lines, (Lines{"RefreshBegin", "AllSelected:0", "RefreshEnd", "DataSize:0",
                              "RefreshFailed"}));
  EXPECT_EQ(model.pages_loaded.size(), 1u);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.horizontalHeaderItem(0)->text(), "name");
}

TEST(ItemModelsTest, SetTotalCountReportsThePageCount) {
  TableModel model;
  SignalLog log(model);
  model.SetTotalCount(21);
  EXPECT_EQ(log.lines, (Lines{"PageSizeChanged:3"}));

  // A page size below 1 counts as 1 instead of dividing by zero.
  model.SetPageSize(0);
  EXPECT_EQ(model.PageSize(), 1);
  model.SetTotalCount(5);
  EXPECT_EQ(log.lines.back(), "PageSizeChanged:5");
}

TEST(ItemModelsTest, LoadFirstPageLoadsWithoutRefreshSignals) {
  TableModel model;
  model.SetTotalCount(25);
  SignalLog log(model);
  model.LoadFirstPage();
  EXPECT_EQ(model.pages_loaded.back(), std::make_pair(0, 9));
  EXPECT_EQ(log.lines, (Lines{"HasPrePage:0", "HasNextPage:1"}));
}

TEST(ItemModelsTest, StopSilencesTheModel) {
  TableModel model;
  model.rows = 2;
  model.Stop();
  SignalLog log(model);
  model.Refresh();
  EXPECT_TRUE(model.IsStopped());
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(model.rowCount(), 2);
}

}  // namespace
