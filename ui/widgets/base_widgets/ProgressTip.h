// A thin progress bar at the bottom of the widget with a balloon above the
// reached position that reads the percentage (or the value). The fraction
// is value / (maximum - minimum), and 0 when the range is empty. Setters
// repaint nothing; the next paint uses the new values.
#pragma once

#include <QBrush>
#include <QColor>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

class ProgressTip : public QWidget {
  Q_OBJECT

 public:
  // Where the parts go at the widget's current size.
  struct Layout {
    QRect bar;
    QRect reached;
    QRect balloon;
    QString text;
  };

  explicit ProgressTip(QWidget* parent = nullptr);
  ~ProgressTip() override;

  // At once, or in 20 steps of 50 ms from the current value.
  void SetValue(double value, bool animated);
  // Jumps to the animation's target and stops.
  void StopAnimation();
  void SetRange(double minimum, double maximum);
  void SetMinimum(double minimum);
  void SetMaximum(double maximum);
  void SetShowPercent(bool show_percent);
  void SetBarRadius(int radius);
  void SetTipRadius(int radius);
  // Fixed size; the bar takes `bar_height` at the bottom, the balloon area
  // the rest.
  void SetSize(int width, int height, int bar_height);
  void SetProgressBrush(const QBrush& brush);
  void SetProgressColor(const QColor& colour);
  void SetBackgroundColor(const QColor& colour);
  void SetTipColor(const QColor& colour);
  void SetTextColor(const QColor& colour);

  double Value() const { return value_; }
  int AnimationSteps() const { return animation_steps_; }
  bool Animating() const { return animation_timer_.isActive(); }
  Layout ComputeLayout() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private slots:
  // One step of the running animation; the tick after the last stops it.
  void AnimationDraw();

 private:
  double Fraction() const;

  double minimum_ = 0.0;
  double maximum_ = 100.0;
  double value_ = 0.0;
  bool show_percent_ = true;
  int bar_radius_ = 0;
  int bar_height_ = 5;
  int tip_width_ = 62;
  int tip_height_ = 38;
  int tip_radius_ = 5;
  QBrush progress_brush_{Qt::NoBrush};
  QColor progress_color_{90, 173, 254};
  QColor background_color_{Qt::white};
  QColor tip_color_{Qt::white};
  QColor text_color_{Qt::black};
  QTimer animation_timer_;
  int animation_steps_ = 20;
  double animation_step_ = 0.0;
  // Starts as the current value, so stopping before any animation changes
  // nothing.
  double animation_target_ = 0.0;
};
