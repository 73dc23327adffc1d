#include "KorvaProgressWidget.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

#include "PaintedWidgetBackground.h"

KorvaProgressWidget::KorvaProgressWidget(QWidget* parent) : QWidget(parent) {
  setStyleSheet("background-color:transparent;");
}

KorvaProgressWidget::~KorvaProgressWidget() = default;

QColor KorvaProgressWidget::GradientStartColor() const { return gradient_start_color_; }
QColor KorvaProgressWidget::GradientEndColor() const { return gradient_end_color_; }
QColor KorvaProgressWidget::EndLineColor() const { return end_line_color_; }
int KorvaProgressWidget::Value() const { return value_; }
bool KorvaProgressWidget::ShowEndLine() const { return show_end_line_; }

void KorvaProgressWidget::SetGradientStartColor(const QColor& color) {
  gradient_start_color_ = color;
  update();
}

void KorvaProgressWidget::SetGradientEndColor(const QColor& color) {
  gradient_end_color_ = color;
  update();
}

void KorvaProgressWidget::SetEndLineColor(const QColor& color) {
  end_line_color_ = color;
  update();
}

void KorvaProgressWidget::SetValue(int value) {
  value_ = std::clamp(value, 0, 100);
  update();
}

void KorvaProgressWidget::SetShowEndLine(bool show) {
  show_end_line_ = show;
  update();
}

double KorvaProgressWidget::GetCurPercent() const { return value_ / 100.0; }

void KorvaProgressWidget::paintEvent(QPaintEvent* event) {
  PaintWidgetBackground(this);
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  const int fill = static_cast<int>(width() * GetCurPercent());
  QLinearGradient gradient(0, 0, fill, 0);
  gradient.setColorAt(0, gradient_start_color_);
  gradient.setColorAt(1, gradient_end_color_);
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  painter.drawRect(0, 0, fill, height());
  if (show_end_line_ && value_ != 0) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(end_line_color_));
    painter.drawLine(fill, 0, fill, height());
  }
}
