// What LoadedAloneTest exercises in a program that links only
// libKorvaSimplePageBar.so: the bar, its buttons and selector in both
// states.
#include <QApplication>
#include <QTest>

#include "KorvaSimplePageBar.h"
#include "PageBarExercise.h"

QWidget* BuildAndExerciseWidgets() {
  auto* bar = new KorvaSimplePageBar;
  bar->SetPageSize(4);
  bar->show();
  if (!QTest::qWaitForWindowExposed(bar)) return bar;
  ExercisePageBar(bar);
  QApplication::processEvents();
  return bar;
}
