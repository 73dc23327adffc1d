#include "policy_message/PrivacyPolicyWindow.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "DialogTitleBar.h"
#include "KorvaTitleBar.h"
#include "ui_utils/StyleUtils.h"
#include "ui_utils/WidgetUtil.h"

PrivacyPolicyWindow::PrivacyPolicyWindow(QWidget* parent) : FramelessDialog(parent, false) {
  BuildWidgets();
  connect(title_bar_, &KorvaTitleBar::CloseBtnClick, this, &QDialog::close);
  content_label_->setTextFormat(Qt::RichText);
  RefreshTitle();
  connect(this, &FramelessDialog::AppTitleChanged, this, &PrivacyPolicyWindow::RefreshTitle);
}

void PrivacyPolicyWindow::BuildWidgets() {
  setObjectName("PrivacyPolicyWindow");
  setFixedSize(800, 487);
  setWindowTitle("PrivacyPolicyWindow");
  setStyleSheet("background-color:white;");

  auto* root = new QVBoxLayout(this);
  root->setObjectName("rootLayout");
  root->setSpacing(0);
  root->setContentsMargins(1, 1, 1, 32);
  title_bar_ = CreateDialogTitleBar(this);
  root->addWidget(title_bar_, 0, Qt::AlignTop);

  auto* body = new QWidget(this);
  body->setObjectName("widget");
  auto* body_layout = new QVBoxLayout(body);
  body_layout->setObjectName("verticalLayout");
  body_layout->setSpacing(10);
  body_layout->setContentsMargins(25, 5, 25, 0);
  title_label_ = new QLabel(body);
  title_label_->setObjectName("titleLabel");
  title_label_->setStyleSheet(
      "font: 18px \"Microsoft YaHei\";\nfont-weight: 600;\ncolor: #191919;\nline-height: 20px;\n"
      "margin-top: 23px;\nmargin-bottom: 26px;");
  title_label_->setAlignment(Qt::AlignCenter);
  body_layout->addWidget(title_label_);

  auto* scroll = new QScrollArea(body);
  scroll->setObjectName("scrollArea");
  scroll->setStyleSheet("border: none;");
  scroll->setWidgetResizable(true);
  LoadStyleSheet(scroll->verticalScrollBar(), ":/qss/vertical_scroll_bar.qss", false);
  auto* content = new QWidget();
  content->setObjectName("contentWidget");
  content->setGeometry(0, 0, 748, 275);
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setObjectName("contentLayout");
  content_layout->setSpacing(0);
  content_layout->setContentsMargins(20, 0, 15, 0);
  content_label_ = new QLabel(content);
  content_label_->setObjectName("contentLabel");
  QFont font;
  font.setFamily("Microsoft YaHei");
  content_label_->setFont(font);
  content_label_->setWordWrap(true);
  content_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  content_label_->setOpenExternalLinks(false);
  content_layout->addWidget(content_label_);
  scroll->setWidget(content);
  body_layout->addWidget(scroll);
  root->addWidget(body);
}

void PrivacyPolicyWindow::SetContent(const QString& title, const QString& text) {
  title_label_->setText(title);
  content_label_->setText(text);
}

void PrivacyPolicyWindow::RefreshTitle() {
  const QString app_title = WidgetUtil::GetAppTitle();
  title_bar_->SetTitle(app_title.isEmpty() ? tr("Tavix Endpoint协议") : tr("%1协议").arg(app_title));
}

void PrivacyPolicyWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    title_label_->setText(QString());
    content_label_->setText(QString());
    RefreshTitle();
  }
  FramelessDialog::changeEvent(event);
}
