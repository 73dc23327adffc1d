// The table view with its check-box header, copy menu, title and refresh
// slots, hover style and a model refreshing on a worker thread.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTest>

#include <atomic>
#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "KorvaTableView.h"
#include "TestTableModels.h"
#include "WidgetTestUtil.h"
#include "support/QtTestApp.h"

namespace {

QCheckBox* HeaderBox(KorvaTableView& view) {
  return view.horizontalHeader()->findChild<QCheckBox*>();
}

bool RowChecked(QStandardItemModel& model, int row) {
  return model.item(row, 0)->checkState() == Qt::Checked;
}

// A view bound to a model of `rows` rows, the header box set first or not.
struct BoundView {
  explicit BoundView(int rows, bool box_before_model = true) : model(rows) {
    if (box_before_model) view.SetCheckBoxHeader(true);
    view.SetModel(&model, false);
    model.Refresh();
    view.resize(400, 300);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  RowsModel model;
  KorvaTableView view;
};

void Tick(QCheckBox* box) { ClickHeaderBox(box); }

// What the view does when the user ticks or unticks a row.
void SetRowChecked(QStandardItemModel& model, int row, bool checked) {
  model.setData(model.index(row, 0), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}

TEST(KorvaTableViewTest, SelectAllLoop) {
  EnsureQtApp();
  BoundView b(3);
  QCheckBox* box = HeaderBox(b.view);
  ASSERT_NE(box, nullptr);
  QSignalSpy select_all(&b.view, &KorvaTableView::SelectAll);
  Tick(box);
  ASSERT_EQ(select_all.count(), 1);
  EXPECT_TRUE(select_all[0][0].toBool());
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(RowChecked(b.model, row));
  EXPECT_EQ(box->checkState(), Qt::Checked);

  // The model unticks one row: the box follows without a second SelectAll.
  SetRowChecked(b.model, 1, false);
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
  EXPECT_EQ(select_all.count(), 1);
  EXPECT_TRUE(RowChecked(b.model, 0));
}

TEST(KorvaTableViewTest, HeaderInstalledAfterSetModelIsNotConnectedToTheModel) {
  EnsureQtApp();
  BoundView b(2, /*box_before_model=*/false);
  b.view.SetCheckBoxHeader(true);
  QSignalSpy select_all(&b.view, &KorvaTableView::SelectAll);
  Tick(HeaderBox(b.view));
  EXPECT_EQ(select_all.count(), 1);
  EXPECT_FALSE(RowChecked(b.model, 0));
}

TEST(KorvaTableViewTest, HeaderSwitchedOffAndOnTellsTheModelButDoesNotFollowIt) {
  EnsureQtApp();
  BoundView b(2);
  QCheckBox* first_box = HeaderBox(b.view);
  b.view.SetCheckBoxHeader(true);  // on twice: one header
  EXPECT_EQ(HeaderBox(b.view), first_box);
  b.view.SetCheckBoxHeader(false);
  EXPECT_EQ(HeaderBox(b.view), nullptr);
  EXPECT_FALSE(b.view.IsCheckBoxHeader());
  b.view.SetCheckBoxHeader(true);
  QCheckBox* box = HeaderBox(b.view);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
  EXPECT_EQ(b.view.horizontalHeader()->defaultAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
  EXPECT_TRUE(b.view.horizontalHeader()->stretchLastSection());
  EXPECT_FALSE(b.view.horizontalHeader()->sectionsClickable());

  Tick(box);
  EXPECT_TRUE(RowChecked(b.model, 0));
  EXPECT_TRUE(RowChecked(b.model, 1));
  SetRowChecked(b.model, 0, false);
  EXPECT_EQ(box->checkState(), Qt::Checked);  // does not follow AllSelected
}

TEST(KorvaTableViewTest, DisabledHeaderBoxUnticksAndSwallowsClicksButNotTheSpaceKey) {
  EnsureQtApp();
  BoundView b(2);
  QCheckBox* box = HeaderBox(b.view);
  Tick(box);
  ASSERT_EQ(box->checkState(), Qt::Checked);
  emit b.view.SetHeaderCheckBoxEnabled(false);
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
  EXPECT_TRUE(box->isEnabled());
  EXPECT_EQ(b.view.horizontalHeader()->styleSheet(), ResourceSheet(":/qss/checkbox_disable.qss"));

  QSignalSpy select_all(&b.view, &KorvaTableView::SelectAll);
  Tick(box);
  QTest::mouseDClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(20, 15));
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
  EXPECT_EQ(select_all.count(), 0);

  box->setFocus();
  QTest::keyClick(box, Qt::Key_Space);
  EXPECT_EQ(select_all.count(), 1);

  emit b.view.SetHeaderCheckBoxEnabled(true);
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
  EXPECT_EQ(b.view.horizontalHeader()->styleSheet(), ResourceSheet(":/qss/checkbox.qss"));
}

void RightClick(KorvaTableView& view, const QPoint& at) {
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
  QApplication::sendEvent(view.viewport(), &event);
}

QPoint CellCentre(KorvaTableView& view, int row, int column) {
  return view.visualRect(view.model()->index(row, column)).center();
}

TEST(KorvaTableViewTest, CopyMenu) {
  EnsureQtApp();
  BoundView b(3, false);
  b.view.AddContextMenuDisableColumn(1);
  QApplication::clipboard()->clear();

  RightClick(b.view, CellCentre(b.view, 1, 0));
  QMenu* menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Copy");
  QAction* first_copy = menu->actions()[0];
  menu->close();

  RightClick(b.view, CellCentre(b.view, 2, 1));  // disabled column
  EXPECT_EQ(OpenMenu(), nullptr);
  RightClick(b.view, QPoint(10, b.view.viewport()->height() - 5));  // below the rows
  EXPECT_EQ(OpenMenu(), nullptr);

  // The menu still copies the cell it was opened on.
  first_copy->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "row 1");

  b.view.UpdateCopyText("Kopieren");
  EXPECT_EQ(b.view.GetCopyText(), "Kopieren");
  RightClick(b.view, CellCentre(b.view, 2, 0));
  menu = OpenMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions()[0]->text(), "Kopieren");
  menu->actions()[0]->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "row 2");
  menu->close();
}

std::vector<std::pair<int, std::string>> g_logged;

void RecordLog(ComponentsLogLevel level, const char* format, ...) {
  g_logged.emplace_back(static_cast<int>(level), format);
}

TEST(KorvaTableViewTest, InitTitle) {
  EnsureQtApp();
  RowsModel model(2);
  model.setColumnCount(4);
  KorvaTableView view;
  view.SetModel(&model, false);
  view.SetColumnWidth(0, 120);
  view.SetColumnWidth(1, 80);
  view.SetColumnWidth(1, 90);
  view.SetColumnHidden(1);
  view.SetColumnHidden(2);  // no stored width: stays visible
  view.setColumnWidth(1, 77);
  emit model.InitTitleSignal({0, 2, 9});  // 9 has no header item
  EXPECT_EQ(view.columnWidth(0), 120);
  EXPECT_TRUE(view.isColumnHidden(1));
  EXPECT_FALSE(view.isColumnHidden(2));
  EXPECT_FALSE(model.horizontalHeaderItem(0)->icon().isNull());
  EXPECT_TRUE(model.horizontalHeaderItem(1)->icon().isNull());
  EXPECT_TRUE(IconShows(model.horizontalHeaderItem(0)->icon(), ":/img/separator.png"));

  // A model that is not a QStandardItemModel: logged at 3, widths applied.
  g_logged.clear();
  KorvaTableView::RegisterLogFunc(&RecordLog);
  QStringListModel list({"a", "b"});
  KorvaTableView other;
  other.setModel(&list);
  other.horizontalHeader()->setStretchLastSection(false);
  other.SetColumnWidth(0, 60);
  other.InitTitle({});
  EXPECT_TRUE(g_logged.empty());
  other.InitTitle({0});
  ASSERT_EQ(g_logged.size(), 1u);
  EXPECT_EQ(g_logged[0].first, 3);
  EXPECT_EQ(g_logged[0].second, "KorvaTableView model cast failed");
  EXPECT_EQ(other.columnWidth(0), 60);
  KorvaTableView::RegisterLogFunc(nullptr);
  other.InitTitle({0});
  EXPECT_EQ(g_logged.size(), 1u);
}

TEST(KorvaTableViewTest, RowsAre40HighAndARefreshReturnsToTheFirstRow) {
  EnsureQtApp();
  BoundView b(50, false);
  EXPECT_EQ(b.view.rowHeight(0), 40);
  EXPECT_EQ(b.view.rowHeight(49), 40);
  b.view.verticalScrollBar()->setValue(b.view.verticalScrollBar()->maximum());
  ASSERT_GT(b.view.verticalScrollBar()->value(), 0);
  QSignalSpy end(&b.model, &KorvaStandardItemModel::RefreshEnd);
  b.model.Refresh();
  EXPECT_EQ(b.view.verticalScrollBar()->value(), 0);
  EXPECT_TRUE(b.view.updatesEnabled());
}

TEST(KorvaTableViewTest, HoverStyleOnAndOff) {
  EnsureQtApp();
  KorvaTableView view;
  QAbstractItemDelegate* plain = view.itemDelegate();
  EXPECT_EQ(view.styleSheet(), ResourceSheet(":/qss/table_view.qss"));
  view.OpenHoverStyle(true);
  EXPECT_TRUE(view.HoverStyleOpened());
  EXPECT_EQ(view.styleSheet(), ResourceSheet(":/qss/table_view_hover.qss"));
  EXPECT_STREQ(view.itemDelegate()->metaObject()->className(), "TableHoverLineDelegate");
  view.OpenHoverStyle(false);
  EXPECT_EQ(view.styleSheet(), ResourceSheet(":/qss/table_view.qss"));
  EXPECT_EQ(view.itemDelegate(), plain);
  EXPECT_TRUE(view.setProperty("openHoverStyle", true));
  EXPECT_EQ(view.styleSheet(), ResourceSheet(":/qss/table_view_hover.qss"));
}

TEST(KorvaTableViewTest, WorkerThreadRefreshWithBlockingFillsTheView) {
  EnsureQtApp();
  RowsModel model(20);
  KorvaTableView view;
  view.SetModel(&model, true);
  view.show();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    emit model.InitTitleSignal({0});
    model.Refresh();
    done = true;
  });
  QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
  worker.join();
  QTRY_COMPARE(view.model()->rowCount(), 20);
  QTRY_COMPARE(view.rowHeight(19), 40);
  EXPECT_TRUE(view.updatesEnabled());
  EXPECT_FALSE(model.horizontalHeaderItem(0)->icon().isNull());
}

}  // namespace
