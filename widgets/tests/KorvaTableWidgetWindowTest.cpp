// The table block's two looks on a real X server, against reviewed
// pictures.
#include <gtest/gtest.h>

#include <QTest>

#include "KorvaTableView.h"
#include "KorvaTableWidget.h"
#include "TestTableModels.h"
#include "support/QtTestApp.h"
#include "support/ScreenshotCompare.h"

namespace {

TEST(KorvaTableWidgetWindowTest, DataAndPromptLookAsReviewed) {
  EnsureQtApp();
  for (int rows : {4, 0}) {
    SCOPED_TRACE(rows);
    KorvaTableWidget table;
    RowsModel model(rows);
    table.SetCheckBoxHeader(true);
    table.GetTableView()->SetColumnWidth(0, 200);
    table.SetModel(&model, false);
    model.Refresh();
    emit model.InitTitleSignal({1});
    table.setStyleSheet("KorvaTableWidget { background: white; }");
    table.setAttribute(Qt::WA_StyledBackground);
    table.setFixedSize(480, 320);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    const QString name = rows == 0 ? "table_widget_prompt.png" : "table_widget_data.png";
    EXPECT_TRUE(MatchesReference(&table, QString(KORVA_WIDGET_REFERENCES "/") + name));
  }
}

}  // namespace
