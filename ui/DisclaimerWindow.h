// The product's disclaimer: a fixed, translated rich text in a scrolling
// area under a title. A frameless top-level window, deleted when closed
// with its title bar; it switches language while open.
#pragma once

#include "widgets/base_widgets/FramelessWidget.h"

class KorvaTitleBar;
class QLabel;
class QScrollArea;

class DisclaimerWindow : public FramelessWidget {
  Q_OBJECT

 public:
  explicit DisclaimerWindow(QWidget* parent = nullptr);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void BuildWidgets();
  void RetranslateUi();

  KorvaTitleBar* title_bar_ = nullptr;
  QLabel* title_label_ = nullptr;
  QScrollArea* scroll_area_ = nullptr;
  QLabel* label_ = nullptr;
};
