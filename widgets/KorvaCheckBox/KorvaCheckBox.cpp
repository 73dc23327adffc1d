#include "KorvaCheckBox.h"

#include "ui_utils/EmulatedEnabledState.h"
#include "ui_utils/StyleUtils.h"

KorvaCheckBox::KorvaCheckBox(QWidget* parent) : QCheckBox(parent) { SetEnabled(true); }

KorvaCheckBox::~KorvaCheckBox() = default;

bool KorvaCheckBox::Enabled() const { return enabled_; }

void KorvaCheckBox::SetEnabled(bool enable) {
  enabled_ = enable;
  LoadStyle();
}

KorvaCheckBox::CheckBoxType KorvaCheckBox::Type() { return checkbox_type_; }

void KorvaCheckBox::SetType(CheckBoxType type) {
  checkbox_type_ = type;
  LoadStyle();
}

void KorvaCheckBox::LoadStyle() {
  // A type outside the three keeps the path empty; the loader reports it.
  QString path;
  switch (checkbox_type_) {
    case Standard: path = ":/qss/standard_checkbox"; break;
    case Title: path = ":/qss/title_checkbox"; break;
    case Heading: path = ":/qss/heading_checkbox"; break;
  }
  if (!path.isEmpty()) path += enabled_ ? ".qss" : "_disable.qss";
  ApplyEmulatedEnabledState(this, &click_filter_, enabled_);
  LoadStyleSheet(this, path, true);
}
