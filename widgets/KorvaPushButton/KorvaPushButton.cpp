#include "KorvaPushButton.h"

#include "ui_utils/EmulatedEnabledState.h"
#include "ui_utils/StyleUtils.h"

KorvaPushButton::KorvaPushButton(QWidget* parent) : QPushButton(parent) { SetType(Standard); }

KorvaPushButton::~KorvaPushButton() = default;

bool KorvaPushButton::Enabled() const { return enabled_; }

void KorvaPushButton::SetEnabled(bool enable) {
  if (enable == enabled_) return;
  enabled_ = enable;
  LoadStyle(enabled_);
}

bool KorvaPushButton::AntiShakeEnabled() const { return anti_shake_enabled_; }

void KorvaPushButton::SetAntiShakeEnabled(bool enabled) { anti_shake_enabled_ = enabled; }

int KorvaPushButton::AntiShakeIntervalMs() const { return anti_shake_interval_ms_; }

void KorvaPushButton::SetAntiShakeIntervalMs(int interval_ms) {
  anti_shake_guard_.SetInterval(interval_ms);
  anti_shake_interval_ms_ = interval_ms;
}

KorvaPushButton::ButtonType KorvaPushButton::Type() { return button_type_; }

void KorvaPushButton::SetType(ButtonType type) {
  button_type_ = type;
  LoadStyle(enabled_);
}

QIcon KorvaPushButton::EnableIcon() { return enable_icon_; }

QIcon KorvaPushButton::DisableIcon() { return disable_icon_; }

void KorvaPushButton::SetEnableIcon(const QIcon& icon) {
  enable_icon_ = icon;
  LoadStyle(enabled_);
}

void KorvaPushButton::SetDisableIcon(const QIcon& icon) {
  disable_icon_ = icon;
  LoadStyle(enabled_);
}

void KorvaPushButton::LoadStyle(bool enable) {
  switch (button_type_) {
    case Standard:
      LoadStyleSheet(this, enable ? ":/qss/standard_button.qss" : ":/qss/standard_button_disable.qss",
                     true);
      break;
    case Important:
      LoadStyleSheet(this,
                     enable ? ":/qss/important_button.qss" : ":/qss/important_button_disable.qss",
                     true);
      break;
    case Icon:
      LoadStyleSheet(this, ":/qss/icon_button.qss", true);
      setIcon(enable ? enable_icon_ : disable_icon_);
      break;
    case Hyperlink:
      LoadStyleSheet(this,
                     enable ? ":/qss/hyperlink_button.qss" : ":/qss/hyperlink_button_disable.qss",
                     true);
      break;
  }
  ApplyEmulatedEnabledState(this, &click_filter_, enable);
}

bool KorvaPushButton::eventFilter(QObject* watched, QEvent* event) {
  if (anti_shake_enabled_ && watched == this && anti_shake_guard_.IsRepeated()) return true;
  return QPushButton::eventFilter(watched, event);
}
