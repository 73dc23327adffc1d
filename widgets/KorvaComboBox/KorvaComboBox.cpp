#include "KorvaComboBox.h"

#include <QAbstractItemView>
#include <QListView>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "ui_utils/EmulatedEnabledState.h"
#include "ui_utils/StyleUtils.h"
#include "widgets/base_widgets/TableItemSpaceStyle.h"

namespace {

// Room of the frame, padding and arrow beside the closed box's text.
constexpr int kTextReserve = 45;

// The style of every box. The popup's view takes it as the base of its own
// style sheet and still uses it while the box's children go, after the box's
// members: it lives as long as the program.
QStyle* ItemSpaceStyle() {
  static TableItemSpaceStyle style(9);
  return &style;
}

}  // namespace

KorvaComboBox::KorvaComboBox(QWidget* parent) : QComboBox(parent) {
  setView(new QListView());
  setStyle(ItemSpaceStyle());
  connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &KorvaComboBox::ChangeToolTipOnIndexChanged);
  LoadStyleSheet(this, ":/qss/combobox.qss", true);
  LoadStyleSheet(view(), ":/qss/view.qss", false);
  LoadStyleSheet(view()->verticalScrollBar(), ":/qss/vertical_scroll_bar.qss", true);
  setFocusPolicy(Qt::NoFocus);
  view()->setTextElideMode(Qt::ElideRight);
  installEventFilter(&wheel_filter_);
  setCursor(Qt::PointingHandCursor);
}

KorvaComboBox::~KorvaComboBox() = default;

void KorvaComboBox::AddItem(const QIcon& icon, const QString& text) {
  insertItem(count(), icon, text, QVariant());
  setItemData(count() - 1, text, Qt::ToolTipRole);
}

void KorvaComboBox::AddItem(const QString& text) { AddItem(QIcon(), text); }

bool KorvaComboBox::Enabled() const { return enabled_; }

void KorvaComboBox::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  LoadStyleSheet(this, enabled_ ? ":/qss/combobox.qss" : ":/qss/combobox_disable.qss", true);
  ApplyEmulatedEnabledState(this, &click_filter_, enabled_);
}

void KorvaComboBox::SetShowTextHandleFunc(const ShowTextHandleFunc& func) {
  show_text_handle_func_ = func;
}

void KorvaComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  QString text = currentText();
  if (show_text_handle_func_) text = show_text_handle_func_(text);
  option.currentText = fontMetrics().elidedText(text, Qt::ElideRight,
                                                std::max(0, width() - kTextReserve));
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void KorvaComboBox::ChangeToolTipOnIndexChanged(int index) { setToolTip(itemText(index)); }
