// A container whose background fills from the left with a faint gradient,
// and a thin end line, as its value grows.
#pragma once

#include <QColor>
#include <QWidget>

#include "KorvaWidgetExport.h"

class KORVA_WIDGET_EXPORT KorvaProgressWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QColor gradientStartColor READ GradientStartColor WRITE SetGradientStartColor)
  Q_PROPERTY(QColor gradientEndColor READ GradientEndColor WRITE SetGradientEndColor)
  Q_PROPERTY(QColor endLineColor READ EndLineColor WRITE SetEndLineColor)
  Q_PROPERTY(int value READ Value WRITE SetValue)
  Q_PROPERTY(bool showEndLine READ ShowEndLine WRITE SetShowEndLine)

 public:
  explicit KorvaProgressWidget(QWidget* parent = nullptr);
  ~KorvaProgressWidget() override;

  QColor GradientStartColor() const;
  QColor GradientEndColor() const;
  QColor EndLineColor() const;
  int Value() const;
  bool ShowEndLine() const;
  void SetGradientStartColor(const QColor& color);
  void SetGradientEndColor(const QColor& color);
  void SetEndLineColor(const QColor& color);
  // Clamped to 0 … 100.
  void SetValue(int value);
  void SetShowEndLine(bool show);
  double GetCurPercent() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor gradient_start_color_{196, 196, 196, 0};
  QColor gradient_end_color_{0, 103, 209, 25};
  QColor end_line_color_{0, 103, 209, 255};
  int value_ = 0;
  bool show_end_line_ = true;
};
