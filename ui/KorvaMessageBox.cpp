#include "KorvaMessageBox.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "DialogTitleBar.h"
#include "KorvaTitleBar.h"
#include "log/LogUtils.h"
#include "ui_utils/LanguageChangeSignalSender.h"

namespace {

constexpr int kMaxHeight = 16777215;

// A missing text function stands for an empty text; the caller hears of it
// once, in the log.
KorvaMessageBox::TextFunction OrEmpty(const KorvaMessageBox::TextFunction& function,
                                      const char* which) {
  if (function) return function;
  KLOG_ERROR("[KorvaMessageBox] the %s function is empty, an empty text is shown", which);
  return [] { return QString(); };
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& style) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setFixedSize(100, 30);
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::NoFocus);
  button->setStyleSheet(style);
  return button;
}

}  // namespace

KorvaMessageBox::KorvaMessageBox(QWidget* parent) : FramelessDialog(parent, true) {
  if (parent != nullptr) setWindowModality(Qt::WindowModal);
  BuildWidgets();
  connect(title_bar_, &KorvaTitleBar::CloseBtnClick, this, &QDialog::close);
  connect(confirm_btn_, &QPushButton::clicked, this, &QDialog::accept);
  connect(know_btn_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_btn_, &QPushButton::clicked, this, &QDialog::reject);
  buttons_ = {{KnowButton, know_btn_}, {CancelButton, cancel_btn_}, {ConfirmButton, confirm_btn_}};
  for (const auto& [kind, button] : buttons_) button->hide();
}

KorvaMessageBox::~KorvaMessageBox() { disconnect(language_connection_); }

void KorvaMessageBox::BuildWidgets() {
  if (objectName().isEmpty()) setObjectName("KorvaMessageBox");
  resize(562, 205);
  setStyleSheet("background-color: rgb(255, 255, 255);");

  auto* vertical = new QVBoxLayout(this);
  vertical->setObjectName("verticalLayout");
  vertical->setSpacing(24);
  vertical->setSizeConstraint(QLayout::SetFixedSize);
  vertical->setContentsMargins(1, 1, 1, 24);

  title_bar_ = CreateDialogTitleBar(this);
  vertical->addWidget(title_bar_);

  auto* main = new QWidget(this);
  main->setObjectName("mainWidget");
  main->setMinimumSize(560, 0);
  main->setMaximumSize(560, kMaxHeight);
  auto* main_layout = new QVBoxLayout(main);
  main_layout->setObjectName("mainLayout");
  main_layout->setSpacing(24);
  main_layout->setContentsMargins(24, 0, 24, 0);

  auto* prompt = new QWidget(main);
  prompt->setObjectName("promptWidget");
  auto* prompt_layout = new QHBoxLayout(prompt);
  prompt_layout->setObjectName("promptLayout");
  prompt_layout->setSpacing(8);
  prompt_layout->setContentsMargins(0, 0, 0, 0);
  prompt_icon_ = new QLabel(prompt);
  prompt_icon_->setObjectName("promptIcon");
  prompt_icon_->setMaximumSize(27, 27);
  prompt_icon_->setPixmap(QPixmap(":/img/tips.png"));
  prompt_icon_->setScaledContents(true);
  prompt_icon_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  prompt_layout->addWidget(prompt_icon_);
  prompt_msg_ = new QLabel(prompt);
  prompt_msg_->setObjectName("promptMsg");
  prompt_msg_->setMinimumSize(0, 0);
  prompt_msg_->setMaximumSize(500, kMaxHeight);
  prompt_msg_->setStyleSheet(
      "font: 15px \"Microsoft YaHei\";\ncolor : #191919 ;\nline-height : 14px ;\n");
  prompt_msg_->setWordWrap(true);
  prompt_msg_->setOpenExternalLinks(true);
  prompt_layout->addWidget(prompt_msg_);
  main_layout->addWidget(prompt, 0, Qt::AlignTop);

  auto* container = new QWidget(main);
  container->setObjectName("btnContainer");
  container->setLayoutDirection(Qt::LeftToRight);
  auto* container_layout = new QVBoxLayout(container);
  container_layout->setObjectName("btnContainerLayout");
  container_layout->setSpacing(6);
  container_layout->setContentsMargins(0, 0, 0, 0);
  auto* button_row = new QWidget(container);
  button_row->setObjectName("btnWidget");
  button_row->setMaximumHeight(80);
  auto* row_layout = new QHBoxLayout(button_row);
  row_layout->setObjectName("horizontalLayout");
  row_layout->setContentsMargins(0, 0, 0, 0);
  row_layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  const QString blue =
      "background-color:rgb(1, 102, 204);\nborder-radius: 4px;\nfont: 14px \"Microsoft YaHei\";\n"
      "color:white;";
  cancel_btn_ = MakeButton(button_row, "cancelBtn",
                           "background-color:rgb(255, 255, 255);\nborder:1px solid #BBBBBB;\n"
                           "border-radius: 4px;\nfont: 14px \"Microsoft YaHei\";");
  QFont font;
  font.setFamily("Microsoft YaHei");
  font.setWeight(50);
  font.setItalic(false);
  cancel_btn_->setFont(font);
  confirm_btn_ = MakeButton(button_row, "confirmBtn", blue);
  know_btn_ = MakeButton(button_row, "knowBtn", blue);
  row_layout->addWidget(cancel_btn_);
  row_layout->addWidget(confirm_btn_);
  row_layout->addWidget(know_btn_);
  container_layout->addWidget(button_row);
  main_layout->addWidget(container, 0, Qt::AlignBottom);

  vertical->addWidget(main);
  setWindowTitle("KorvaMessageBox");
  RetranslateUi();
}

void KorvaMessageBox::RetranslateUi() {
  prompt_icon_->setText(QString());
  prompt_msg_->setText(tr("文字"));
  cancel_btn_->setText(tr("取消"));
  confirm_btn_->setText(tr("确认"));
  know_btn_->setText(tr("我知道了"));
}

void KorvaMessageBox::ApplyTexts(const TextFunction& title, const TextFunction& text) {
  title_bar_->SetTitle(title());
  prompt_msg_->setText(text());
  prompt_msg_->adjustSize();
}

KorvaMessageBox* KorvaMessageBox::Create(const QString& icon, const TextFunction& title,
                                         const TextFunction& text, QWidget* parent, int buttons) {
  auto* box = new KorvaMessageBox(parent);
  box->prompt_icon_->setPixmap(QPixmap(icon));
  const TextFunction title_of = OrEmpty(title, "title");
  const TextFunction text_of = OrEmpty(text, "text");
  box->ApplyTexts(title_of, text_of);
  for (const auto& [kind, button] : box->buttons_) {
    if ((buttons & kind) != 0) button->show();
  }
  box->language_connection_ = connect(
      LanguageChangeSignalSender::GetInstance(), &LanguageChangeSignalSender::LanguageChanged,
      LanguageChangeSignalSender::GetInstance(),
      [box, title_of, text_of] {
        box->RetranslateUi();
        box->ApplyTexts(title_of, text_of);
      },
      Qt::DirectConnection);
  return box;
}

KorvaMessageBox* KorvaMessageBox::CreateError(const TextFunction& title, const TextFunction& text,
                                              QWidget* parent, int buttons) {
  return Create(":/img/error.png", title, text, parent, buttons);
}

KorvaMessageBox* KorvaMessageBox::CreateSuccess(const TextFunction& title,
                                                const TextFunction& text, QWidget* parent,
                                                int buttons) {
  return Create(":/img/success.png", title, text, parent, buttons);
}

KorvaMessageBox* KorvaMessageBox::CreateTips(const TextFunction& title, const TextFunction& text,
                                             QWidget* parent, int buttons) {
  return Create(":/img/tips.png", title, text, parent, buttons);
}

KorvaMessageBox* KorvaMessageBox::CreateWarning(const TextFunction& title,
                                                const TextFunction& text, QWidget* parent,
                                                int buttons) {
  return Create(":/img/warning.png", title, text, parent, buttons);
}
