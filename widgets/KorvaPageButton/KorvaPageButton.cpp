#include "KorvaPageButton.h"

#include "ui_utils/EmulatedEnabledState.h"
#include "ui_utils/StyleUtils.h"

namespace {

QIcon Arrow(const QString& path) {
  QIcon icon;
  icon.addFile(path, QSize(), QIcon::Normal, QIcon::Off);
  return icon;
}

// Forms set `buttonType` by value under this name.
const int kButtonTypeMetaType =
    qRegisterMetaType<KorvaPageButton::ButtonType>("KorvaPageButton::ButtonType");

}  // namespace

KorvaPageButton::KorvaPageButton(QWidget* parent) : QPushButton(parent) {
  SetType(PrePageButton);
  SetEnabled(true);
}

KorvaPageButton::~KorvaPageButton() = default;

bool KorvaPageButton::Enabled() const { return enabled_; }

void KorvaPageButton::SetEnabled(bool enable) {
  if (enable == enabled_) return;
  enabled_ = enable;
  LoadStyle(enabled_);
}

KorvaPageButton::ButtonType KorvaPageButton::Type() { return button_type_; }

void KorvaPageButton::SetType(ButtonType type) {
  if (type == PrePageButton) {
    normal_icon_ = Arrow(":/img/left_arrow.png");
    disabled_icon_ = Arrow(":/img/left_arrow_disable.png");
  } else if (type == NextPageButton) {
    normal_icon_ = Arrow(":/img/right_arrow.png");
    disabled_icon_ = Arrow(":/img/right_arrow_disable.png");
  }
  LoadStyle(enabled_);
  button_type_ = type;
}

void KorvaPageButton::LoadStyle(bool enabled) {
  LoadStyleSheet(this, enabled ? ":/qss/page_button.qss" : ":/qss/page_button_disable.qss", true);
  ApplyEmulatedEnabledState(this, &click_filter_, enabled);
  setIcon(enabled ? normal_icon_ : disabled_icon_);
}
