// The table block: the prompt, the totals, the page bar or total line, and
// the select-all box under the prompt.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QTranslator>

#include "KorvaSimplePageBar.h"
#include "KorvaTableView.h"
#include "KorvaTableWidget.h"
#include "TestTableModels.h"
#include "support/QtTestApp.h"

namespace {

QString Label(QWidget& parent, const char* name) {
  auto* label = parent.findChild<QLabel*>(name);
  return label == nullptr ? QString("no label ") + name : label->text();
}

bool Shown(KorvaTableWidget& table, const char* name) {
  auto* widget = table.findChild<QWidget*>(name);
  return widget != nullptr && widget->isVisibleTo(&table);
}

TEST(KorvaTableWidgetTest, DataSizeZeroShowsThePrompt) {
  EnsureQtApp();
  for (bool paged : {true, false}) {
    SCOPED_TRACE(paged ? "paged" : "unpaged");
    KorvaTableWidget table;
    PagedRowsModel model;
    table.SetPaged(paged);
    table.SetPagedModel(&model, false);
    table.resize(600, 400);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
    EXPECT_FALSE(table.IsPromptShown());
    EXPECT_EQ(Shown(table, "simplePageBar"), paged);
    EXPECT_EQ(Shown(table, "totalNumWidget"), !paged);

    emit model.DataSize(0);
    EXPECT_TRUE(table.IsPromptShown());
    EXPECT_TRUE(Shown(table, "promptWidget"));
    EXPECT_TRUE(table.GetTableView()->horizontalHeader()->isVisible());
    EXPECT_EQ(table.GetTableView()->maximumHeight(), 40);
    EXPECT_EQ(table.GetTableView()->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(Label(table, "promptLabel"), QString::fromUtf8("未查询到数据"));
    auto* icon = table.findChild<QLabel*>("promptIcon");
    ASSERT_NE(icon, nullptr);
    const QImage shown = icon->pixmap(Qt::ReturnByValue).toImage();
    EXPECT_EQ(shown, QImage(":/img/table_prompt.png").convertToFormat(shown.format()));
    EXPECT_FALSE(Shown(table, "simplePageBar"));
    EXPECT_FALSE(Shown(table, "totalNumWidget"));

    emit model.DataSize(3);
    EXPECT_FALSE(table.IsPromptShown());
    EXPECT_FALSE(Shown(table, "promptWidget"));
    EXPECT_EQ(table.GetTableView()->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(table.GetTableView()->horizontalHeader()->sectionResizeMode(0),
              QHeaderView::Interactive);
    EXPECT_EQ(Shown(table, "simplePageBar"), paged);

    emit model.RefreshFailed();
    EXPECT_TRUE(table.IsPromptShown());
  }
}

TEST(KorvaTableWidgetTest, TotalsAndTotalText) {
  EnsureQtApp();
  KorvaTableWidget table;
  RowsModel model(0);
  table.SetModel(&model, false);
  emit model.DataSize(5000000000ULL);
  EXPECT_EQ(Label(table, "totalNumLabel"), "5000000000");
  EXPECT_EQ(Label(*table.GetPageBar(), "totalNum"),
            QString::number(static_cast<int>(static_cast<quint32>(5000000000ULL))));
  emit model.DataSize(0);  // the totals keep their values
  EXPECT_EQ(Label(table, "totalNumLabel"), "5000000000");

  table.SetTotalText("Sum:");
  EXPECT_EQ(Label(table, "totalPromptLabel"), "Sum:");
  EXPECT_EQ(Label(*table.GetPageBar(), "promptLabel"), "Sum:");
  QTranslator translator;
  ASSERT_TRUE(translator.load(":/en_US.qm"));
  QApplication::installTranslator(&translator);
  QTRY_COMPARE(Label(*table.GetPageBar(), "promptLabel"), QString("Total:"));
  EXPECT_EQ(Label(table, "totalPromptLabel"), "Sum:");
  QApplication::removeTranslator(&translator);

  table.SetPromptText("nothing");
  EXPECT_EQ(Label(table, "promptLabel"), "nothing");
}

TEST(KorvaTableWidgetTest, SelectAllBoxIsDisabledAndUntickedUnderThePrompt) {
  EnsureQtApp();
  KorvaTableWidget table;
  RowsModel model(2);
  table.SetCheckBoxHeader(true);
  EXPECT_TRUE(table.IsCheckBoxHeader());
  table.SetModel(&model, false);
  model.Refresh();
  table.resize(600, 400);
  table.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));
  QCheckBox* box = table.GetTableView()->horizontalHeader()->findChild<QCheckBox*>();
  ASSERT_NE(box, nullptr);
  ClickHeaderBox(box);
  ASSERT_EQ(box->checkState(), Qt::Checked);

  table.ShowPrompt(true);
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
  ClickHeaderBox(box);
  EXPECT_EQ(box->checkState(), Qt::Unchecked);

  table.ShowPrompt(false);
  ClickHeaderBox(box);
  EXPECT_EQ(box->checkState(), Qt::Checked);
  table.SetPaged(true);  // the same value re-applies the look: enabled, unticked
  EXPECT_EQ(box->checkState(), Qt::Unchecked);
}

}  // namespace
