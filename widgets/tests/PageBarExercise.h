// Puts a page bar's arrow buttons and selector through both emulated
// states, so each loads its enabled and disabled sheets.
#pragma once

#include "KorvaComboBox.h"
#include "KorvaPageButton.h"
#include "KorvaSimplePageBar.h"

inline void ExercisePageBar(KorvaSimplePageBar* bar) {
  for (auto* button : bar->findChildren<KorvaPageButton*>()) {
    button->SetEnabled(false);
    button->SetEnabled(true);
  }
  auto* selector = bar->findChild<KorvaComboBox*>();
  selector->SetEnabled(false);
  selector->SetEnabled(true);
}
