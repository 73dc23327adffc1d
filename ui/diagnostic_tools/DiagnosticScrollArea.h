// The scrolling list of one diagnosis type's rows, in the order added.
#pragma once

#include <QScrollArea>

class DiagnosticScrollArea : public QScrollArea {
  Q_OBJECT

 public:
  DiagnosticScrollArea();

  // Below the rows already there, above the closing spacer.
  void AddItemWidget(QWidget* widget);
};
