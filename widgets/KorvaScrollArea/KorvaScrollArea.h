// A vertical list container: added widgets stack from the top with 1-pixel
// grey lines between them, fixed spacing and side margins, and can be
// hidden with the line above them. The thin scroll bar overlays the right
// margin instead of narrowing the content.
#pragma once

#include <QScrollArea>

#include "KorvaWidgetExport.h"

class KORVA_WIDGET_EXPORT KorvaScrollArea : public QScrollArea {
  Q_OBJECT

 public:
  explicit KorvaScrollArea(QWidget* parent = nullptr);
  ~KorvaScrollArea() override;

  // Appends the widget below the last one, a line between them.
  void AddWidgetWithSeparateLine(QWidget* widget);
  // Hides and disables the widget and the line above it (it stays in the
  // list); true once nothing of the list is left on show.
  bool HideWidget(QWidget* widget);

 protected:
  // The scroll bar's showing and hiding move the content's right margin.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int spacing_ = 20;
  int side_margin_ = 24;
};
