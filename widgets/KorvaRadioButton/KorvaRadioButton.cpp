#include "KorvaRadioButton.h"

#include "ui_utils/StyleUtils.h"

KorvaRadioButton::KorvaRadioButton(QWidget* parent) : QRadioButton(parent) { SetEnabled(true); }

KorvaRadioButton::~KorvaRadioButton() = default;

bool KorvaRadioButton::Enabled() const { return enabled_; }

void KorvaRadioButton::SetEnabled(bool enable) {
  enabled_ = enable;
  if (enable) {
    LoadStyleSheet(this, ":/qss/radio_button.qss", true);
    setCursor(Qt::PointingHandCursor);
    removeEventFilter(&click_filter_);
  } else {
    LoadStyleSheet(this, ":/qss/radio_button_disable.qss", true);
    setCursor(Qt::ForbiddenCursor);
    installEventFilter(&click_filter_);
  }
}
