#include "KorvaCheckBox.h"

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
  if (enabled_) {
    switch (checkbox_type_) {
      case Standard: path = ":/qss/standard_checkbox.qss"; break;
      case Title: path = ":/qss/title_checkbox.qss"; break;
      case Heading: path = ":/qss/heading_checkbox.qss"; break;
    }
    setCursor(Qt::PointingHandCursor);
    removeEventFilter(&click_filter_);
  } else {
    switch (checkbox_type_) {
      case Standard: path = ":/qss/standard_checkbox_disable.qss"; break;
      case Title: path = ":/qss/title_checkbox_disable.qss"; break;
      case Heading: path = ":/qss/heading_checkbox_disable.qss"; break;
    }
    setCursor(Qt::ForbiddenCursor);
    installEventFilter(&click_filter_);
  }
  LoadStyleSheet(this, path, true);
}
