// A borderless read-only text area without scroll bars whose fixed height
// follows its document once it has been painted, with a copy / select-all
// context menu.
#pragma once

#include <QTextBrowser>

#include "KorvaWidgetExport.h"

class KORVA_WIDGET_EXPORT KorvaTextBrowser : public QTextBrowser {
  Q_OBJECT

 public:
  explicit KorvaTextBrowser(QWidget* parent = nullptr);
  ~KorvaTextBrowser() override;

 private slots:
  // The document's height, from the first paint on.
  void AdjustHeight();

 private:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

  bool painted_ = false;
};
