#include "policy_message/PrivacyPolicyChange.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "DialogTitleBar.h"
#include "KorvaTitleBar.h"
#include "log/LogUtils.h"
#include "model/PolicyConstants.h"

namespace {

constexpr int kMaxSize = 16777215;

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& style) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setMinimumSize(96, 32);
  button->setMaximumHeight(32);
  button->setStyleSheet(style);
  return button;
}

}  // namespace

PrivacyPolicyChange::PrivacyPolicyChange(QWidget* parent) : FramelessDialog(parent, false) {
  BuildWidgets();
  connect(agree_btn_, &QPushButton::clicked, this, [this] {
    accept();
    emit AgreedButtonSignal(true);
  });
  connect(exit_btn_, &QPushButton::clicked, this, [this] {
    reject();
    emit AgreedButtonSignal(false);
  });
  connect(ok_btn_, &QPushButton::clicked, this, &QDialog::accept);
  connect(title_bar_, &KorvaTitleBar::CloseBtnClick, this, [this] {
    const bool required = AgreementRequired();
    reject();
    if (required) emit AgreedButtonSignal(false);
  });
  connect(prompt_msg_, &QLabel::linkActivated, this, &PrivacyPolicyChange::ShowPrivacyPolicyWindow);
}

void PrivacyPolicyChange::BuildWidgets() {
  setObjectName("PrivacyPolicyChange");
  resize(532, 181);
  setMinimumSize(532, 0);
  setMaximumSize(532, kMaxSize);
  setStyleSheet("background-color:white;");

  auto* root = new QVBoxLayout(this);
  root->setObjectName("rootLayout");
  root->setSpacing(24);
  root->setContentsMargins(1, 1, 1, 24);
  root->setSizeConstraint(QLayout::SetFixedSize);
  title_bar_ = CreateDialogTitleBar(this);
  title_bar_->setMinimumSize(223, 75);
  title_bar_->setMaximumSize(524287, 75);
  root->addWidget(title_bar_, 0, Qt::AlignTop);

  auto* main = new QWidget(this);
  main->setObjectName("mainWidget");
  main->setFixedWidth(532);
  auto* main_layout = new QVBoxLayout(main);
  main_layout->setObjectName("mainLayout");
  main_layout->setSpacing(0);
  main_layout->setContentsMargins(0, 0, 0, 0);

  auto* prompt = new QWidget(main);
  prompt->setObjectName("promptWidget");
  auto* prompt_layout = new QHBoxLayout(prompt);
  prompt_layout->setObjectName("promptLayout");
  prompt_layout->setSpacing(8);
  prompt_layout->setContentsMargins(24, 0, 24, 0);
  auto* icon_widget = new QWidget(prompt);
  icon_widget->setObjectName("promptIconWidget");
  icon_widget->setMaximumWidth(27);
  auto* icon_layout = new QVBoxLayout(icon_widget);
  icon_layout->setObjectName("verticalLayout_3");
  icon_layout->setSpacing(0);
  icon_layout->setContentsMargins(0, 3, 0, 0);
  prompt_icon_ = new QLabel(icon_widget);
  prompt_icon_->setObjectName("promptIcon");
  prompt_icon_->setMaximumSize(22, 22);
  prompt_icon_->setPixmap(QPixmap(":/img/info_icon.png"));
  prompt_icon_->setScaledContents(true);
  prompt_icon_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  icon_layout->addWidget(prompt_icon_);
  prompt_layout->addWidget(icon_widget, 0, Qt::AlignTop);
  auto* msg_widget = new QWidget(prompt);
  msg_widget->setObjectName("promptMsgWidget");
  auto* msg_layout = new QVBoxLayout(msg_widget);
  msg_layout->setObjectName("promptMsgLayout");
  msg_layout->setSpacing(0);
  msg_layout->setContentsMargins(0, 3, 0, 0);
  prompt_msg_ = new QLabel(msg_widget);
  prompt_msg_->setObjectName("promptMsg");
  prompt_msg_->setStyleSheet("font: 15px \"Microsoft YaHei\";\ncolor: #191919;");
  prompt_msg_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  prompt_msg_->setWordWrap(true);
  prompt_msg_->setOpenExternalLinks(false);
  prompt_msg_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  msg_layout->addWidget(prompt_msg_);
  prompt_layout->addWidget(msg_widget);
  main_layout->addWidget(prompt, 0, Qt::AlignTop);

  auto* container = new QWidget(main);
  container->setObjectName("btnContainer");
  container->setLayoutDirection(Qt::LeftToRight);
  auto* container_layout = new QVBoxLayout(container);
  container_layout->setObjectName("btnContainerLayout");
  container_layout->setSpacing(10);
  container_layout->setContentsMargins(24, 0, 24, 0);
  auto* button_row = new QWidget(container);
  button_row->setObjectName("btnWidget");
  button_row->setMaximumHeight(80);
  auto* row_layout = new QHBoxLayout(button_row);
  row_layout->setObjectName("btnLayout");
  row_layout->setSpacing(8);
  row_layout->setContentsMargins(0, 0, 0, 0);
  const QString blue =
      "background-color: #0067D1;\nborder-radius: 4px;\nfont: 14px \"Microsoft YaHei\";\n"
      "color: white;\noutline: none;\npadding-left: 12px;\npadding-right: 12px;";
  exit_btn_ = MakeButton(button_row, "exitBtn",
                         "border: 1px solid #BBBBBB;\nborder-radius: 4px;\n"
                         "font: 14px \"Microsoft YaHei\";\ncolor: #191919;\noutline: none;\n"
                         "padding-left: 12px;\npadding-right: 12px;");
  agree_btn_ = MakeButton(button_row, "agreeBtn", blue);
  ok_btn_ = MakeButton(button_row, "okBtn", blue);
  row_layout->addWidget(exit_btn_);
  row_layout->addWidget(agree_btn_);
  row_layout->addWidget(ok_btn_);
  container_layout->addWidget(button_row, 0, Qt::AlignRight);
  main_layout->addWidget(container, 0, Qt::AlignBottom);
  root->addWidget(main);
  RetranslateUi();
}

void PrivacyPolicyChange::RetranslateUi() {
  setWindowTitle(tr("协议更新提醒"));
  title_bar_->SetTitle(tr("协议更新提醒"));
  prompt_icon_->setText(QString());
  prompt_msg_->setText(QString());
  exit_btn_->setText(tr("不同意，退出"));
  agree_btn_->setText(tr("同意，继续使用"));
  ok_btn_->setText(tr("我知道了"));
}

void PrivacyPolicyChange::SetLanguage(const QString& code) { language_ = code; }

bool PrivacyPolicyChange::AgreementRequired() const {
  return model_.updateMode == korva::policy::kUpdateModeAgree;
}

void PrivacyPolicyChange::SetPolicyModel(const PolicyModel& model) {
  model_ = model;
  KLOG_INFO("[PrivacyPolicyChange] set model: %s", model_.ToJsonStr().c_str());
  const bool required = AgreementRequired();
  exit_btn_->setVisible(required);
  agree_btn_->setVisible(required);
  ok_btn_->setVisible(!required);
  switch (model_.GetChangeType()) {
    case PolicyModel::kBothChanged:
      prompt_msg_->setText(tr(
          "<html><head/><body><p><span style=\" font-size:14px; color:#191919;\">尊敬的用户，您好"
          "</span></p><p>内容详情请参阅新版<a href=\"privacyPolicy\"><span style=\" font-size:14px; "
          "color:#0067d1;\">隐私政策</span></a>、<a href=\"userAgree\"><span style=\" "
          "font-size:14px; color:#0067d1;\">用户协议</span></a>。</p></body></html>"));
      break;
    case PolicyModel::kPrivacyPolicyChanged:
      prompt_msg_->setText(tr(
          "<html><head/><body><p><span style=\" font-size:14px; color:#191919;\">尊敬的用户，您好"
          "</span></p><p>内容详情请参阅新版<a href=\"privacyPolicy\"><span style=\" font-size:14px; "
          "color:#0067d1;\">隐私政策</span></a>。</p></body></html>"));
      break;
    case PolicyModel::kUserAgreementChanged:
      prompt_msg_->setText(tr(
          "<html><head/><body><p><span style=\" font-size:14px; color:#191919;\">尊敬的用户，您好"
          "</span></p><p>内容详情请参阅新版<a href=\"userAgree\"><span style=\" font-size:14px; "
          "color:#0067d1;\">用户协议</span></a>。</p></body></html>"));
      break;
    default:
      KLOG_ERROR("[PrivacyPolicyChange] no need to agree, but receive policy change");
      break;
  }
}

QString PrivacyPolicyChange::ChooseDocument(const std::string& cn, const std::string& us,
                                            const std::string& es) const {
  const std::string* chosen = &us;
  if (language_ == "zh_CN" && !cn.empty()) chosen = &cn;
  if (language_ == "es_ES" && !es.empty()) chosen = &es;
  return QString::fromStdString(*chosen);
}

QString PrivacyPolicyChange::PrivacyPolicyText() const {
  return ChooseDocument(model_.privacyPolicyCn, model_.privacyPolicyUs, model_.privacyPolicyEs);
}

QString PrivacyPolicyChange::UserAgreementText() const {
  return ChooseDocument(model_.userAgreementCn, model_.userAgreementUs, model_.userAgreementEs);
}

void PrivacyPolicyChange::ShowPrivacyPolicyWindow(const QString& link) {
  const bool privacy = link == korva::policy::kPrivacyPolicyLink;
  QPointer<PrivacyPolicyWindow>& viewer = privacy ? privacy_policy_viewer_ : user_agreement_viewer_;
  if (viewer) {
    viewer->ActiveWindow(false);
    return;
  }
  viewer = new PrivacyPolicyWindow(nullptr);
  if (privacy) {
    viewer->SetContent(tr("隐私政策"), PrivacyPolicyText());
  } else {
    viewer->SetContent(tr("用户协议"), UserAgreementText());
  }
  viewer->exec();
}

void PrivacyPolicyChange::RefillViewer(PrivacyPolicyWindow* viewer, const QString& title,
                                       const QString& text) {
  if (viewer == nullptr) return;
  viewer->SetContent(title, text);
  viewer->ActiveWindow(false);
}

void PrivacyPolicyChange::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    RetranslateUi();
    SetPolicyModel(model_);
    // Each open viewer empties itself on its own language-change event,
    // which Qt may deliver after this one: refill them once every window
    // has had its event.
    QMetaObject::invokeMethod(
        this,
        [this] {
          RefillViewer(user_agreement_viewer_, tr("用户协议"), UserAgreementText());
          RefillViewer(privacy_policy_viewer_, tr("隐私政策"), PrivacyPolicyText());
        },
        Qt::QueuedConnection);
  }
  FramelessDialog::changeEvent(event);
}
