#include "KorvaProgressRing.h"

#include <QPainter>

#include <algorithm>

#include "PaintedWidgetBackground.h"

namespace {

constexpr int kTwelveOClock = 90 * 16;
constexpr int kFullCircle = 360 * 16;

}  // namespace

KorvaProgressRing::KorvaProgressRing(QWidget* parent) : QWidget(parent) {}

KorvaProgressRing::~KorvaProgressRing() = default;

QColor KorvaProgressRing::RingColor() const { return ring_color_; }
QColor KorvaProgressRing::RingBackgroundColor() const { return ring_background_color_; }
int KorvaProgressRing::RingWidth() const { return ring_width_; }
int KorvaProgressRing::RingBackgroundWidth() const { return ring_background_width_; }
QPixmap KorvaProgressRing::Pixmap() const { return pixmap_; }
int KorvaProgressRing::Value() const { return value_; }

void KorvaProgressRing::SetRingColor(const QColor& color) {
  ring_color_ = color;
  update();
}

void KorvaProgressRing::SetRingBackgroundColor(const QColor& color) {
  ring_background_color_ = color;
  update();
}

void KorvaProgressRing::SetRingWidth(int width) {
  ring_width_ = width;
  update();
}

void KorvaProgressRing::SetRingBackgroundWidth(int width) {
  ring_background_width_ = width;
  update();
}

void KorvaProgressRing::SetPixmap(const QPixmap& pixmap) {
  pixmap_ = pixmap;
  update();
}

void KorvaProgressRing::SetValue(int value) {
  value_ = std::clamp(value, 0, 100);
  update();
}

double KorvaProgressRing::GetCurPercent() const { return value_ / 100.0; }

void KorvaProgressRing::paintEvent(QPaintEvent* event) {
  PaintWidgetBackground(this);
  QWidget::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  DrawRing(&painter);
  DrawImg(&painter);
}

void KorvaProgressRing::DrawRing(QPainter* painter) {
  const int inset = ring_background_width_;
  const QRect square = rect().adjusted(inset, inset, -inset, -inset);
  painter->save();
  painter->setPen(QPen(ring_background_color_, ring_background_width_, Qt::SolidLine, Qt::RoundCap,
                       Qt::RoundJoin));
  painter->drawArc(square, 0, kFullCircle);
  painter->setPen(QPen(QBrush(ring_color_), ring_width_, Qt::SolidLine, Qt::RoundCap,
                       Qt::RoundJoin));
  painter->drawArc(square, kTwelveOClock, static_cast<int>(GetCurPercent() * -360 * 16));
  painter->restore();
}

void KorvaProgressRing::DrawImg(QPainter* painter) {
  if (pixmap_.isNull()) return;
  const QImage image = pixmap_.toImage();
  painter->drawImage(QPoint((width() - image.width()) / 2, (height() - image.height()) / 2), image);
}
