// A container whose frame can come alive: while started, a two-pixel
// rounded border is stroked with a linear gradient whose two end points
// travel around the edge in opposite positions, one frame a repaint.
// Paused, the border stays; stopped, only a faint static frame remains.
#pragma once

#include <QColor>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include "KorvaWidgetExport.h"

class KORVA_WIDGET_EXPORT KorvaDynamicBorderWidget : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int xStep READ XStep WRITE SetXStep)
  Q_PROPERTY(int yStep READ YStep WRITE SetYStep)
  Q_PROPERTY(QColor gradientStartColor READ GradientStartColor WRITE SetGradientStartColor)
  Q_PROPERTY(QColor gradientEndColor READ GradientEndColor WRITE SetGradientEndColor)
  Q_PROPERTY(int radius READ Radius WRITE SetRadius)
  Q_PROPERTY(int refreshTime READ RefreshTime WRITE SetRefreshTime)
  Q_PROPERTY(BorderStatus curStatus READ Status WRITE SetStatus)

 public:
  enum BorderStatus { Started = 0, Paused = 1, Stopped = 2 };
  Q_ENUM(BorderStatus)

  explicit KorvaDynamicBorderWidget(QWidget* parent = nullptr);
  ~KorvaDynamicBorderWidget() override;

  void Start();
  void Pause();
  void Stop();
  BorderStatus Status() const;
  int XStep() const;
  int YStep() const;
  int Radius() const;
  int RefreshTime() const;
  QColor GradientStartColor() const;
  QColor GradientEndColor() const;
  // Takes effect at the next repaint or the next Start (the interval).
  void SetRadius(int radius);
  void SetRefreshTime(int ms);
  void SetGradientStartColor(const QColor& color);
  void SetGradientEndColor(const QColor& color);

  // The gradient's ends as last drawn.
  QPoint StartPoint() const;
  QPoint EndPoint() const;

 public slots:
  // Started, Paused or Stopped; any other value is ignored.
  void SetStatus(BorderStatus status);
  void SetXStep(int x);
  void SetYStep(int y);

 protected:
  // The style-sheet frame; unless stopped, the next frame of the border.
  void paintEvent(QPaintEvent* event) override;

 private:
  // Moves both points one frame around the edge.
  void CalculateNextPoint();

  BorderStatus cur_status_ = Stopped;
  QPoint start_point_{0, 0};
  QPoint end_point_{0, 0};
  QColor gradient_start_color_{"#5487F8"};
  QColor gradient_end_color_{"#E8E8E8"};
  QTimer* timer_;
  int x_step_ = 5;
  int y_step_ = 5;
  int radius_ = 4;
  int refresh_time_ = 15;
};
