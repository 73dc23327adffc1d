// What LoadedAloneTest exercises in a program that links only
// libKorvaSimplePageBar.so: the bar, its buttons and selector in both
// states.
#include <QApplication>
#include <QTest>

#include "KorvaComboBox.h"
#include "KorvaPageButton.h"
#include "KorvaSimplePageBar.h"

QWidget* BuildAndExerciseWidgets() {
  auto* bar = new KorvaSimplePageBar;
  bar->SetPageSize(4);
  bar->show();
  if (!QTest::qWaitForWindowExposed(bar)) return bar;
  for (auto* button : bar->findChildren<KorvaPageButton*>()) {
    button->SetEnabled(false);
    button->SetEnabled(true);
  }
  auto* selector = bar->findChild<KorvaComboBox*>();
  selector->SetEnabled(false);
  selector->SetEnabled(true);
  QApplication::processEvents();
  return bar;
}
