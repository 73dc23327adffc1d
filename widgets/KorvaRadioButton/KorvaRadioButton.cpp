#include "KorvaRadioButton.h"

#include "ui_utils/EmulatedEnabledState.h"
#include "ui_utils/StyleUtils.h"

KorvaRadioButton::KorvaRadioButton(QWidget* parent) : QRadioButton(parent) { SetEnabled(true); }

KorvaRadioButton::~KorvaRadioButton() = default;

bool KorvaRadioButton::Enabled() const { return enabled_; }

void KorvaRadioButton::SetEnabled(bool enable) {
  enabled_ = enable;
  LoadStyleSheet(this, enable ? ":/qss/radio_button.qss" : ":/qss/radio_button_disable.qss", true);
  ApplyEmulatedEnabledState(this, &click_filter_, enable);
}
