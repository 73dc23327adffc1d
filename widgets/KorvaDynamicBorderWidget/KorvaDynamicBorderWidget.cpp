#include "KorvaDynamicBorderWidget.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#include <algorithm>

#include "PaintedWidgetBackground.h"

KorvaDynamicBorderWidget::KorvaDynamicBorderWidget(QWidget* parent)
    : QWidget(parent), timer_(new QTimer(this)) {
  connect(timer_, &QTimer::timeout, this, QOverload<>::of(&QWidget::update));
  setStyleSheet(
      "KorvaDynamicBorderWidget{border: 1px solid rgba(25,25,25,0.1);border-radius: 4px;}");
}

KorvaDynamicBorderWidget::~KorvaDynamicBorderWidget() = default;

void KorvaDynamicBorderWidget::Start() {
  if (cur_status_ == Started) return;
  cur_status_ = Started;
  timer_->start(refresh_time_);
}

void KorvaDynamicBorderWidget::Pause() {
  if (cur_status_ == Paused) return;
  cur_status_ = Paused;
  timer_->stop();
  update();
}

void KorvaDynamicBorderWidget::Stop() {
  if (cur_status_ == Stopped) return;
  cur_status_ = Stopped;
  timer_->stop();
  start_point_ = QPoint(0, 0);
  end_point_ = QPoint(0, 0);
  update();
}

void KorvaDynamicBorderWidget::SetStatus(BorderStatus status) {
  switch (status) {
    case Started:
      Start();
      break;
    case Paused:
      Pause();
      break;
    case Stopped:
      Stop();
      break;
  }
}

KorvaDynamicBorderWidget::BorderStatus KorvaDynamicBorderWidget::Status() const {
  return cur_status_;
}
int KorvaDynamicBorderWidget::XStep() const { return x_step_; }
int KorvaDynamicBorderWidget::YStep() const { return y_step_; }
int KorvaDynamicBorderWidget::Radius() const { return radius_; }
int KorvaDynamicBorderWidget::RefreshTime() const { return refresh_time_; }
QColor KorvaDynamicBorderWidget::GradientStartColor() const { return gradient_start_color_; }
QColor KorvaDynamicBorderWidget::GradientEndColor() const { return gradient_end_color_; }
QPoint KorvaDynamicBorderWidget::StartPoint() const { return start_point_; }
QPoint KorvaDynamicBorderWidget::EndPoint() const { return end_point_; }
void KorvaDynamicBorderWidget::SetXStep(int x) { x_step_ = x; }
void KorvaDynamicBorderWidget::SetYStep(int y) { y_step_ = y; }
void KorvaDynamicBorderWidget::SetRadius(int radius) { radius_ = radius; }
void KorvaDynamicBorderWidget::SetRefreshTime(int ms) { refresh_time_ = ms; }
void KorvaDynamicBorderWidget::SetGradientStartColor(const QColor& color) {
  gradient_start_color_ = color;
}
void KorvaDynamicBorderWidget::SetGradientEndColor(const QColor& color) {
  gradient_end_color_ = color;
}

void KorvaDynamicBorderWidget::paintEvent(QPaintEvent* event) {
  PaintWidgetBackground(this);
  QWidget::paintEvent(event);
  if (cur_status_ == Stopped) return;

  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  CalculateNextPoint();
  QLinearGradient gradient(start_point_, end_point_);
  gradient.setColorAt(0, gradient_start_color_);
  gradient.setColorAt(1, gradient_end_color_);
  painter.setPen(QPen(QBrush(gradient), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(rect().adjusted(1, 1, -1, -1), radius_, radius_, Qt::AbsoluteSize);
}

void KorvaDynamicBorderWidget::CalculateNextPoint() {
  const int right = width() - 1;
  const int bottom = height() - 1;
  if (start_point_ == QPoint(0, 0) && end_point_ == QPoint(0, 0)) {
    end_point_ = QPoint(right, bottom);
    return;
  }
  const int x = start_point_.x();
  const int y = start_point_.y();
  if (x >= 0 && x < right && y == 0) {
    start_point_ = QPoint(std::min(x + x_step_, right), 0);
    end_point_ = QPoint(std::max(end_point_.x() - x_step_, 0), bottom);
  } else if (y >= 0 && y < bottom && x == right) {
    start_point_ = QPoint(right, std::min(y + y_step_, bottom));
    end_point_ = QPoint(0, std::max(end_point_.y() - y_step_, 0));
  } else if (x > 0 && x <= right && y == bottom) {
    start_point_ = QPoint(std::max(x - x_step_, 0), bottom);
    end_point_ = QPoint(std::min(end_point_.x() + x_step_, right), 0);
  } else if (x == 0 && right > 0) {
    start_point_ = QPoint(0, std::max(y - y_step_, 0));
    end_point_ = QPoint(right, std::min(end_point_.y() + y_step_, bottom));
  }
}
