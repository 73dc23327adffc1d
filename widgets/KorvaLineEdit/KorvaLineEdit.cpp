#include "KorvaLineEdit.h"

#include <QKeyEvent>
#include <QSet>

#include "ui_utils/StyleUtils.h"

namespace {

constexpr int kTextRightMargin = 16;

const char* SheetFor(KorvaLineEdit::Status status, bool underline) {
  switch (status) {
    case KorvaLineEdit::MSG:
      return underline ? ":/qss/msg_underline.qss" : ":/qss/msg.qss";
    case KorvaLineEdit::MSG_ERROR:
      return underline ? ":/qss/msg_error_underline.qss" : ":/qss/msg_error.qss";
    case KorvaLineEdit::PLACEHOLDER:
      return underline ? ":/qss/placeholder_underline.qss" : ":/qss/placeholder.qss";
    case KorvaLineEdit::PLACEHOLDER_ERROR:
      return underline ? ":/qss/placeholder_error_underline.qss" : ":/qss/placeholder_error.qss";
  }
  return nullptr;
}

// The keys that act in read-only mode: they move the cursor only.
const QSet<int>& ReadOnlyKeys() {
  static const QSet<int> keys{Qt::Key_Left, Qt::Key_Right, Qt::Key_Home, Qt::Key_End};
  return keys;
}

}  // namespace

KorvaLineEdit::KorvaLineEdit(QWidget* parent) : QLineEdit(parent) {
  LoadStyleSheet(this, ":/qss/placeholder.qss", true);
  SetTextLeftMargin(10);
  connect(this, &QLineEdit::textChanged, this, &KorvaLineEdit::OnTextChanged);
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { setToolTip(text); });
  setContextMenuPolicy(Qt::NoContextMenu);
  installEventFilter(&context_menu_filter_);
}

KorvaLineEdit::~KorvaLineEdit() = default;

KorvaLineEdit::Status KorvaLineEdit::EditStatus() const { return edit_status_; }

KorvaLineEdit::Mode KorvaLineEdit::LineEditMode() const { return mode_; }

bool KorvaLineEdit::ReadOnly() const { return read_only_; }

int KorvaLineEdit::TextLeftMargin() const { return text_left_margin_; }

QString KorvaLineEdit::Text() const { return toolTip(); }

void KorvaLineEdit::SetLineEditMode(Mode mode) {
  mode_ = mode;
  RefreshStyle();
}

void KorvaLineEdit::SetTextLeftMargin(int margin) {
  if (margin < 0) return;
  text_left_margin_ = margin;
  setTextMargins(margin, 0, kTextRightMargin, 0);
}

void KorvaLineEdit::SetEditStatus(Status status) {
  if (status == edit_status_) return;
  edit_status_ = status;
  RefreshStyle();
}

void KorvaLineEdit::SetReadOnly(bool flag) {
  read_only_ = flag;
  if (flag) {
    installEventFilter(this);
  } else {
    removeEventFilter(this);
  }
}

void KorvaLineEdit::SetText(const QString& text) {
  const QMargins margins = textMargins();
  const int available = width() - margins.left() - margins.right();
  const QString elided = fontMetrics().elidedText(text, Qt::ElideRight, available);
  setToolTip(text);
  setText(elided);
  setCursorPosition(0);
}

void KorvaLineEdit::SetError(bool errorFlag, bool keepErrorFlag) {
  if (keepErrorFlag) keep_error_ = true;
  if (!errorFlag) keep_error_ = false;
  const bool placeholder = edit_status_ == PLACEHOLDER || edit_status_ == PLACEHOLDER_ERROR;
  SetEditStatus(static_cast<Status>((errorFlag ? 1 : 0) + (placeholder ? 2 : 0)));
}

bool KorvaLineEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this && read_only_) {
    if (event->type() == QEvent::InputMethod) return true;
    if (event->type() == QEvent::KeyPress) {
      const auto* key = dynamic_cast<QKeyEvent*>(event);
      if (key != nullptr && !ReadOnlyKeys().contains(key->key())) return true;
    }
  }
  return QLineEdit::eventFilter(watched, event);
}

void KorvaLineEdit::focusInEvent(QFocusEvent* event) {
  setText(toolTip());
  QLineEdit::focusInEvent(event);
  if (read_only_) setCursor(Qt::IBeamCursor);
}

void KorvaLineEdit::focusOutEvent(QFocusEvent* event) {
  SetText(toolTip());
  QLineEdit::focusOutEvent(event);
  if (read_only_) setCursor(Qt::ForbiddenCursor);
}

void KorvaLineEdit::OnTextChanged(const QString& text) {
  if (text.isEmpty()) {
    SetEditStatus(keep_error_ ? PLACEHOLDER_ERROR : PLACEHOLDER);
  } else {
    SetEditStatus(keep_error_ ? MSG_ERROR : MSG);
  }
}

void KorvaLineEdit::RefreshStyle() {
  const char* sheet = SheetFor(edit_status_, mode_ != RADIUS_BORDER);
  if (sheet != nullptr) LoadStyleSheet(this, sheet, true);
}
