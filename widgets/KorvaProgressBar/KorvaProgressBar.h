// A thin rounded progress bar whose chunk colour tells the outcome: normal
// blue, success green, failure red. Its style sheet is built from a template
// at each resize, with radii of half the height.
#pragma once

#include <QProgressBar>
#include <QString>

#include "KorvaWidgetExport.h"

class KORVA_WIDGET_EXPORT KorvaProgressBar : public QProgressBar {
  Q_OBJECT
  Q_PROPERTY(ProgressStatus status READ Status WRITE SetStatus)

 public:
  // Any int is a status (an unknown one has no colour).
  enum ProgressStatus : int { Normal = 0, Success = 1, Wrong = 2 };
  Q_ENUM(ProgressStatus)

  static const QString NORMAL_BAR_COLOR;
  static const QString SUCCESS_BAR_COLOR;
  static const QString WRONG_BAR_COLOR;

  explicit KorvaProgressBar(QWidget* parent = nullptr);
  ~KorvaProgressBar() override;

  ProgressStatus Status() const;
  // Re-applies the sheet, also for the current status.
  void SetStatus(ProgressStatus status);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString GetStyleSheet(int height);

  ProgressStatus status_ = Normal;
};
