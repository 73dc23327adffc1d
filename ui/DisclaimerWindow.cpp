#include "DisclaimerWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "DialogTitleBar.h"
#include "KorvaTitleBar.h"
#include "ui_utils/StyleUtils.h"

namespace {

// Fifteen paragraphs, each one span in the text's style; the Chinese text
// is the translation key.
const char* const kDisclaimer = QT_TRANSLATE_NOOP(
    "DisclaimerWindow",
    "<html><body>"
    "<p><span style=\" font-size:14px; color:#191919;\">欢迎使用Tavix Endpoint。Tavix Endpoint是Korva开发的企业终端安全管理软件，用于发现、分析和响应终端上的安全威胁。安装和使用本软件前，请仔细阅读以下声明。</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">一、本软件的运行会受到操作系统、硬件环境、网络状况及其他软件等多种因素的影响，使用本软件存在一定风险，用户应自行评估并承担相应风险。</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">二、Korva不保证本软件满足用户的全部需求，也不保证服务不中断，不保证服务的及时性、安全性和准确性。</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">三、因使用或无法使用本软件造成的任何直接或间接损失，Korva不承担责任；用户应自行备份重要数据，并对自己的使用行为负责。</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">四、因不可抗力导致本软件无法正常使用的，Korva不承担责任。不可抗力包括但不限于以下情形：</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">（1）地震、洪水、火灾等自然灾害；</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">（2）战争、动乱、政府行为等社会事件；</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">（3）电力、通信网络或其他基础设施的故障；</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">（4）黑客攻击、计算机病毒等恶意行为；</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">（5）其他不能预见、不能避免且不能克服的客观情况。</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">五、本软件中可能包含指向第三方网站或内容的链接，Korva对这些内容的合法性、准确性和可用性不作任何保证。</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">六、本软件的更新应在所属企业授权的范围内通过正规渠道获取，用户不得私自修改、分发或破解本软件。</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">七、通过Korva及其授权方以外的渠道获得的本软件副本，Korva不保证其完整性和安全性，由此产生的后果由用户自行承担。</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">八、本声明的订立、执行和解释适用Korva所在地的法律；因本声明产生的争议，双方应友好协商解决，协商不成的，提交Korva所在地有管辖权的法院解决。</span></p>"
    "<p><span style=\" font-size:14px; color:#191919;\">九、Korva有权根据需要修改本声明，修改后的声明自公布之日起生效。</span></p>"
    "</body></html>");

}  // namespace

DisclaimerWindow::DisclaimerWindow(QWidget* parent) : FramelessWidget(parent, false, false) {
  BuildWidgets();
  LoadStyleSheet(scroll_area_->verticalScrollBar(), ":/qss/vertical_scroll_bar.qss", false);
  connect(title_bar_, &KorvaTitleBar::CloseBtnClick, this, &QWidget::close);
  label_->setTextFormat(Qt::RichText);
  RetranslateUi();
}

void DisclaimerWindow::BuildWidgets() {
  setObjectName("DisclaimerWindow");
  resize(848, 480);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setStyleSheet("background-color:white;");

  auto* outer = new QVBoxLayout(this);
  outer->setObjectName("verticalLayout");
  outer->setSpacing(24);
  outer->setContentsMargins(0, 0, 0, 24);
  outer->setSizeConstraint(QLayout::SetFixedSize);

  title_bar_ = CreateDialogTitleBar(this);
  title_bar_->setMinimumSize(183, 75);
  outer->addWidget(title_bar_);

  auto* widget = new QWidget(this);
  widget->setObjectName("widget");
  auto* inner = new QVBoxLayout(widget);
  inner->setObjectName("verticalLayout_2");
  inner->setContentsMargins(24, 0, 24, 0);

  title_label_ = new QLabel(widget);
  title_label_->setObjectName("titleLabel");
  // Style sheets take font weights in hundreds only.
  title_label_->setStyleSheet(
      "font-weight: 600;\nfont-size: 18px;\nfont-family: \"Microsoft YaHei\";\n"
      "color: #191919;\nmargin-bottom: 26px;");
  title_label_->setAlignment(Qt::AlignCenter);
  inner->addWidget(title_label_);

  scroll_area_ = new QScrollArea(widget);
  scroll_area_->setObjectName("scrollArea");
  scroll_area_->setFixedSize(800, 301);
  scroll_area_->setStyleSheet("border: none;");
  scroll_area_->setFrameShape(QFrame::NoFrame);
  scroll_area_->setWidgetResizable(true);
  auto* content = new QWidget();
  content->setObjectName("contentWidget");
  content->setGeometry(0, 0, 800, 301);
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setObjectName("contentLayout");
  content_layout->setSpacing(0);
  content_layout->setContentsMargins(20, 0, 15, 0);
  label_ = new QLabel(content);
  label_->setObjectName("label");
  QFont font = label_->font();
  font.setFamily("Microsoft YaHei");
  label_->setFont(font);
  label_->setWordWrap(true);
  label_->setOpenExternalLinks(false);
  content_layout->addWidget(label_);
  scroll_area_->setWidget(content);
  inner->addWidget(scroll_area_);
  outer->addWidget(widget);
}

void DisclaimerWindow::RetranslateUi() {
  const QString title = tr("免责声明");
  setWindowTitle(title);
  title_bar_->SetTitle(title);
  title_label_->setText(tr("Tavix Endpoint免责声明"));
  label_->clear();
  label_->setText(QCoreApplication::translate("DisclaimerWindow", kDisclaimer));
}

void DisclaimerWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) RetranslateUi();
  FramelessWidget::changeEvent(event);
}
