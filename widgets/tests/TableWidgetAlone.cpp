// What LoadedAloneTest exercises in a program that links only
// libKorvaTableWidget.so: every class the library carries, in each state
// that loads a sheet.
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>

#include "KorvaSimplePageBar.h"
#include "KorvaTableView.h"
#include "KorvaTableWidget.h"
#include "PageBarExercise.h"
#include "TestTableModels.h"

QWidget* BuildAndExerciseWidgets() {
  auto* table = new KorvaTableWidget;
  auto* model = new PagedRowsModel;
  model->setParent(table);
  table->SetCheckBoxHeader(true);
  table->SetPagedModel(model, false);
  model->appendRow({new QStandardItem("cell"), new QStandardItem("value")});
  table->resize(600, 400);
  table->show();
  if (!QTest::qWaitForWindowExposed(table)) return table;

  KorvaTableView* view = table->GetTableView();
  view->OpenHoverStyle(true);
  view->OpenHoverStyle(false);
  emit view->SetHeaderCheckBoxEnabled(false);
  emit view->SetHeaderCheckBoxEnabled(true);
  const QPoint cell = view->visualRect(model->index(0, 0)).center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, cell, view->viewport()->mapToGlobal(cell));
  QApplication::sendEvent(view->viewport(), &event);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMenu*>(top) != nullptr) top->close();
  }

  KorvaSimplePageBar* bar = table->GetPageBar();
  ExercisePageBar(bar);
  table->ShowPrompt(true);
  table->SetPaged(false);
  QApplication::processEvents();
  return table;
}
