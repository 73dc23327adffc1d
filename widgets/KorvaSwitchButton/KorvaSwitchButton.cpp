#include "KorvaSwitchButton.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

KorvaSwitchButton::KorvaSwitchButton(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  timer_->setInterval(timer_interval_);
  connect(timer_, &QTimer::timeout, this, &KorvaSwitchButton::UpdateValue);
  setCursor(Qt::PointingHandCursor);
}

KorvaSwitchButton::~KorvaSwitchButton() = default;

int KorvaSwitchButton::Space() const { return space_; }
bool KorvaSwitchButton::Checked() const { return checked_; }
bool KorvaSwitchButton::ShowText() const { return show_text_; }
bool KorvaSwitchButton::Animation() const { return animation_; }
bool KorvaSwitchButton::Enabled() const { return enabled_; }
QColor KorvaSwitchButton::BgColorOn() const { return bg_color_on_; }
QColor KorvaSwitchButton::BgColorOff() const { return bg_color_off_; }
QColor KorvaSwitchButton::SliderColorOn() const { return slider_color_on_; }
QColor KorvaSwitchButton::SliderColorOff() const { return slider_color_off_; }
QColor KorvaSwitchButton::TextColor() const { return text_color_; }
QString KorvaSwitchButton::TextOn() const { return text_on_; }
QString KorvaSwitchButton::TextOff() const { return text_off_; }
int KorvaSwitchButton::SliderX() const { return slider_x_; }

template <typename T>
void KorvaSwitchButton::Change(T& member, const T& value) {
  if (member == value) return;
  member = value;
  UpdateView();
}

void KorvaSwitchButton::SetSpace(int s) { Change(space_, s); }
void KorvaSwitchButton::SetShowText(bool show) { Change(show_text_, show); }
void KorvaSwitchButton::SetAnimation(bool flag) { Change(animation_, flag); }
void KorvaSwitchButton::SetBgColorOn(const QColor& color) { Change(bg_color_on_, color); }
void KorvaSwitchButton::SetBgColorOff(const QColor& color) { Change(bg_color_off_, color); }
void KorvaSwitchButton::SetSliderColorOn(const QColor& color) { Change(slider_color_on_, color); }
void KorvaSwitchButton::SetSliderColorOff(const QColor& color) { Change(slider_color_off_, color); }
void KorvaSwitchButton::SetTextColor(const QColor& color) { Change(text_color_, color); }
void KorvaSwitchButton::SetTextOn(const QString& text) { Change(text_on_, text); }
void KorvaSwitchButton::SetTextOff(const QString& text) { Change(text_off_, text); }

void KorvaSwitchButton::SetChecked(bool flag) {
  emit StatusChanged(flag);
  Change(checked_, flag);
}

void KorvaSwitchButton::SetEnabled(bool flag) {
  if (flag == enabled_) return;
  enabled_ = flag;
  bg_color_on_ = QColor(flag ? "#0067d1" : "#b2d1f1");
  bg_color_off_ = QColor(flag ? "#939393" : "#bababa");
  slider_color_on_ = Qt::white;
  slider_color_off_ = Qt::white;
  setCursor(flag ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
  update();
}

void KorvaSwitchButton::UpdateView() {
  // At least one pixel a tick: a switch narrower than 10 pixels would
  // otherwise never reach its target and its timer never stop.
  step_ = std::max(1, width() / 10);
  target_x_ = checked_ ? width() - height() : 0;
  if (animation_) {
    timer_->start();
  } else {
    slider_x_ = target_x_;
    update();
  }
}

void KorvaSwitchButton::UpdateValue() {
  if (checked_ && slider_x_ < target_x_) {
    slider_x_ += step_;
  } else if (!checked_ && slider_x_ > target_x_) {
    slider_x_ -= step_;
  } else {
    slider_x_ = target_x_;
    timer_->stop();
  }
  update();
}

void KorvaSwitchButton::mousePressEvent(QMouseEvent*) {
  if (!enabled_) return;
  checked_ = !checked_;
  emit StatusChanged(checked_);
  UpdateView();
}

void KorvaSwitchButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  DrawBackGround(&painter);
  DrawSlider(&painter);
}

void KorvaSwitchButton::DrawBackGround(QPainter* painter) {
  painter->save();
  painter->setPen(Qt::NoPen);
  painter->setBrush(checked_ ? bg_color_on_ : bg_color_off_);
  const int w = width();
  const int h = height();
  const int d = std::min(w, h);
  QPainterPath track;
  track.addEllipse(QRect(0, 0, d, d));
  track.addEllipse(QRect(w - d, 0, d, d));
  track.addRect(QRect(d / 2, 0, w - d, h));
  track.setFillRule(Qt::WindingFill);
  painter->drawPath(track);
  if (show_text_) {
    const int t = d - 2 * space_ - 5;
    const QRect text_rect = checked_ ? QRect(0, 0, w - t, h) : QRect(t, 0, w - t, h);
    painter->setPen(text_color_);
    painter->drawText(text_rect, Qt::AlignCenter, checked_ ? text_on_ : text_off_);
  }
  painter->restore();
}

void KorvaSwitchButton::DrawSlider(QPainter* painter) {
  painter->save();
  painter->setPen(Qt::NoPen);
  painter->setBrush(checked_ ? slider_color_on_ : slider_color_off_);
  const int s = std::min(width(), height()) - 2 * space_;
  painter->drawEllipse(QRect(space_ + slider_x_, space_, s, s));
  painter->restore();
}
