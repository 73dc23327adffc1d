#include "KorvaTextBrowser.h"

#include <QAction>
#include <QContextMenuEvent>

#include "ui_utils/StyleUtils.h"
#include "widgets/base_widgets/KorvaMenu.h"

namespace {

// The height before the text has been laid out at the widget's width.
constexpr int kInitialHeight = 30;

}  // namespace

KorvaTextBrowser::KorvaTextBrowser(QWidget* parent) : QTextBrowser(parent) {
  LoadStyleSheet(this, ":/qss/text_browser.qss", true);
  connect(document(), &QTextDocument::contentsChanged, this, &KorvaTextBrowser::AdjustHeight);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAcceptRichText(false);
  setOpenLinks(false);
  setFixedHeight(kInitialHeight);
  setContentsMargins(0, 0, 0, 0);
  setViewportMargins(0, 0, 0, 0);
}

KorvaTextBrowser::~KorvaTextBrowser() = default;

void KorvaTextBrowser::AdjustHeight() {
  if (painted_) setFixedHeight(static_cast<int>(document()->size().height()));
}

void KorvaTextBrowser::paintEvent(QPaintEvent* event) {
  QTextBrowser::paintEvent(event);
  if (painted_) return;
  painted_ = true;
  AdjustHeight();
}

void KorvaTextBrowser::contextMenuEvent(QContextMenuEvent* event) {
  auto* menu = new KorvaMenu(false, nullptr);
  QAction* copy = menu->addAction(tr("复制"));
  QAction* select_all = menu->addAction(tr("全选"));
  connect(copy, &QAction::triggered, this, &QTextEdit::copy);
  connect(select_all, &QAction::triggered, this, &QTextEdit::selectAll);
  menu->popup(event->globalPos());
}
