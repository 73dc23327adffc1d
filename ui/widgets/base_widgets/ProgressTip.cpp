#include "ProgressTip.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// A pixel count from a computed value: never out of the int range, 0 for
// a value that is not a number.
int ToPixels(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

ProgressTip::ProgressTip(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setOffset(0, -2);
  shadow->setColor(Qt::gray);
  shadow->setBlurRadius(15);
  setGraphicsEffect(shadow);
  setStyleSheet("font: 13px Microsoft YaHei;\ncolor: #191919;\nfont-weight: 0px;");
  connect(&animation_timer_, &QTimer::timeout, this, &ProgressTip::AnimationDraw);
}

ProgressTip::~ProgressTip() = default;

double ProgressTip::Fraction() const {
  const double range = maximum_ - minimum_;
  if (range == 0.0) return 0.0;
  const double fraction = value_ / range;
  return std::isfinite(fraction) ? fraction : 0.0;
}

ProgressTip::Layout ProgressTip::ComputeLayout() const {
  Layout layout;
  const double fraction = Fraction();
  const int reached = ToPixels(fraction * width());
  layout.bar = QRect(0, height() - bar_height_, width(), bar_height_);
  layout.reached = QRect(0, height() - bar_height_, reached, bar_height_);
  // Centred on the reached end, but with its right edge still in the int range.
  const long long x = std::min(static_cast<long long>(reached) - tip_width_ / 2,
                               static_cast<long long>(INT_MAX) - tip_width_);
  layout.balloon = QRect(ToPixels(static_cast<double>(x)), 0, tip_width_, tip_height_ - 10);
  layout.text = show_percent_ ? QString("%1%").arg(fraction * 100, 0, 'f', 0, QLatin1Char(' '))
                              : QString("%1").arg(value_, 0, 'f', 0, QLatin1Char(' '));
  return layout;
}

void ProgressTip::paintEvent(QPaintEvent*) {
  const Layout layout = ComputeLayout();
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  painter.setPen(Qt::NoPen);
  const bool brushed = progress_brush_ != QBrush(Qt::NoBrush);

  painter.setBrush(QBrush(background_color_, Qt::SolidPattern));
  painter.drawRoundedRect(layout.bar, bar_radius_, bar_radius_, Qt::AbsoluteSize);

  painter.setBrush(brushed ? progress_brush_ : QBrush(tip_color_, Qt::SolidPattern));
  painter.drawRoundedRect(layout.balloon, tip_radius_, tip_radius_, Qt::AbsoluteSize);
  const int c = layout.balloon.center().x();
  const int h = layout.balloon.height();
  painter.drawPolygon(QPolygon({QPoint(c - 5, h), QPoint(c + 5, h), QPoint(c, h + 5)}),
                      Qt::OddEvenFill);
  painter.setPen(text_color_);
  painter.drawText(layout.balloon, Qt::AlignHCenter | Qt::AlignVCenter, layout.text);

  painter.setPen(Qt::NoPen);
  painter.setBrush(brushed ? progress_brush_ : QBrush(progress_color_, Qt::SolidPattern));
  painter.drawRoundedRect(layout.reached, bar_radius_, bar_radius_, Qt::AbsoluteSize);
}

void ProgressTip::SetValue(double value, bool animated) {
  if (!animated) {
    value_ = value;
    update();
    return;
  }
  animation_target_ = value;
  animation_step_ = (value - value_) / 20;
  animation_steps_ = 20;
  if (animation_timer_.isActive()) animation_timer_.stop();
  animation_timer_.start(50);
  update();
}

void ProgressTip::AnimationDraw() {
  if (animation_steps_ > 0) {
    --animation_steps_;
    value_ += animation_step_;
    setUpdatesEnabled(true);
    update();
    return;
  }
  if (animation_timer_.isActive()) animation_timer_.stop();
  animation_steps_ = 20;
}

void ProgressTip::StopAnimation() {
  value_ = animation_target_;
  if (animation_timer_.isActive()) animation_timer_.stop();
}

void ProgressTip::SetRange(double minimum, double maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
}

void ProgressTip::SetMinimum(double minimum) { minimum_ = minimum; }

void ProgressTip::SetMaximum(double maximum) { maximum_ = maximum; }

void ProgressTip::SetShowPercent(bool show_percent) { show_percent_ = show_percent; }

void ProgressTip::SetBarRadius(int radius) { bar_radius_ = radius; }

void ProgressTip::SetTipRadius(int radius) { tip_radius_ = radius; }

void ProgressTip::SetSize(int width, int height, int bar_height) {
  setFixedSize(width, height);
  bar_height_ = bar_height;
  tip_height_ = height - bar_height;
}

void ProgressTip::SetProgressBrush(const QBrush& brush) { progress_brush_ = brush; }

void ProgressTip::SetProgressColor(const QColor& colour) { progress_color_ = colour; }

void ProgressTip::SetBackgroundColor(const QColor& colour) { background_color_ = colour; }

void ProgressTip::SetTipColor(const QColor& colour) { tip_color_ = colour; }

void ProgressTip::SetTextColor(const QColor& colour) { text_color_ = colour; }
