#include "KorvaTitleBar.h"

#include <QApplication>
#include <QResizeEvent>

#include "ui_KorvaTitleBar.h"
#include "ui_utils/WidgetUtil.h"

KorvaTitleBar::KorvaTitleBar(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::KorvaTitleBar>()) {
  ui->setupUi(this);
  ui->leftStyleTitleWidget->hide();
  InitSlotFunc();
  ReloadLogo(QApplication::windowIcon());
  connect(window(), &QWidget::windowIconChanged, this, &KorvaTitleBar::ReloadLogo);
  ui->title->installEventFilter(this);
}

KorvaTitleBar::~KorvaTitleBar() = default;

void KorvaTitleBar::InitSlotFunc() {
  connect(ui->closeBtn, &QPushButton::clicked, this, &KorvaTitleBar::CloseBtnClick);
  connect(ui->leftStyleCloseBtn, &QPushButton::clicked, this, &KorvaTitleBar::CloseBtnClick,
          Qt::UniqueConnection);
  connect(ui->minimizeBtn, &QPushButton::clicked, this, &KorvaTitleBar::MinBtnClick);
  connect(ui->leftStyleMinBtn, &QPushButton::clicked, this, &KorvaTitleBar::MinBtnClick);
}

KorvaTitleBar::TitleBarType KorvaTitleBar::BarType() const { return bar_type_; }

void KorvaTitleBar::SetBarType(TitleBarType type) {
  bar_type_ = type;
  UpdateVisible();
  if (type == CommonMinCloseWindow) {
    ui->leftStyleMinBtn->setIcon(QIcon(":/img/macos_minimize_icon.png"));
  } else if (type == CommonCloseWindow) {
    ui->leftStyleMinBtn->setIcon(QIcon(":/img/macos_disable_icon.png"));
  }
}

KorvaTitleBar::TitleBarStyle KorvaTitleBar::Style() const { return bar_style_; }

void KorvaTitleBar::SetStyle(TitleBarStyle style) {
  bar_style_ = style;
  UpdateVisible();
}

QString KorvaTitleBar::Title() const { return title_; }

void KorvaTitleBar::SetTitle(const QString& text) {
  title_ = text;
  ui->leftStyleTitleLabel->setText(text);
  WidgetUtil::SetElidedText(ui->title, text, ui->title->width() - 1);
}

bool KorvaTitleBar::TitleVisible() const { return title_visible_; }

void KorvaTitleBar::SetTitleVisible(bool visible) {
  title_visible_ = visible;
  UpdateVisible();
}

bool KorvaTitleBar::LogoVisible() const { return logo_visible_; }

void KorvaTitleBar::SetLogoVisible(bool visible) {
  logo_visible_ = visible;
  ui->icoLabel->setVisible(visible);
}

void KorvaTitleBar::SetCloseBtnEnable(bool enable) {
  if (ui->leftStyleTitleBar->isHidden()) {
    close_btn_hidden_ = !enable;
    UpdateVisible();
    return;
  }
  if (enable) {
    ui->leftStyleCloseBtn->setIcon(QIcon(":/img/macos_close_icon.png"));
    connect(ui->leftStyleCloseBtn, &QPushButton::clicked, this, &KorvaTitleBar::CloseBtnClick,
            Qt::UniqueConnection);
  } else {
    ui->leftStyleCloseBtn->setIcon(QIcon(":/img/macos_disable_icon.png"));
    disconnect(ui->leftStyleCloseBtn, &QPushButton::clicked, this, &KorvaTitleBar::CloseBtnClick);
  }
}

void KorvaTitleBar::UpdateVisible() {
  const bool left = bar_style_ == LeftStyle;
  ui->closeBtn->setHidden(left || close_btn_hidden_);
  ui->minimizeBtn->setHidden(left || bar_type_ == CommonCloseWindow);
  ui->leftStyleTitleLabel->setVisible(title_visible_);
  ui->icoLabel->setVisible(title_visible_ && logo_visible_);
  ui->title->setVisible(title_visible_);
  ui->titleWidget->setHidden(bar_type_ == CustomWindow || (left && !title_visible_));
  ui->leftStyleTitleBar->setHidden(bar_type_ == CustomWindow || bar_style_ == DefaultStyle);
}

bool KorvaTitleBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->title && event->type() == QEvent::Resize && !title_.isEmpty()) {
    const auto* resize = static_cast<QResizeEvent*>(event);
    if (resize->size().width() != resize->oldSize().width()) SetTitle(title_);
  }
  return QWidget::eventFilter(watched, event);
}

void KorvaTitleBar::ReloadLogo(const QIcon& logo) {
  if (logo.isNull()) return;
  const QList<QSize> sizes = logo.availableSizes(QIcon::Normal, QIcon::Off);
  if (sizes.isEmpty()) return;
  ui->icoLabel->setPixmap(logo.pixmap(sizes.last(), QIcon::Normal, QIcon::Off));
}
