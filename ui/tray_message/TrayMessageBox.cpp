#include "tray_message/TrayMessageBox.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>

#include "KorvaTitleBar.h"
#include "log/LogUtils.h"
#include "ui_utils/StyleUtils.h"
#include "ui_utils/UIPlatformUtil.h"
#include "ui_utils/WidgetUtil.h"

namespace {

constexpr int kMaxSize = 16777215;

QString CountdownLabel(const QString& text, int seconds) {
  return QString("%1(%2)").arg(text).arg(seconds);
}

}  // namespace

TrayMessageBox::TrayMessageBox(QWidget* parent) : FramelessDialog(parent, false) {
  BuildWidgets();
  titleBar->SetStyle(UIPlatformUtil::UseLeftTitleBarLayout() ? KorvaTitleBar::LeftStyle
                                                             : KorvaTitleBar::DefaultStyle);
  countdownTimer = new QTimer(this);
  connect(countdownTimer, &QTimer::timeout, this, &TrayMessageBox::Countdown);
  connect(titleBar, &KorvaTitleBar::CloseBtnClick, this, &TrayMessageBox::OnCloseButtonClick);
  connect(this, &FramelessDialog::AppTitleChanged, this, &TrayMessageBox::RefreshAppTitle);
  RefreshAppTitle();
}

TrayMessageBox::~TrayMessageBox() { KLOG_INFO("[TrayMessageBox] release"); }

void TrayMessageBox::BuildWidgets() {
  if (objectName().isEmpty()) setObjectName("TrayMessageBox");
  resize(462, 205);
  setStyleSheet("background-color:white;");

  auto* vertical = new QVBoxLayout(this);
  vertical->setObjectName("verticalLayout_2");
  vertical->setSpacing(0);
  vertical->setSizeConstraint(QLayout::SetFixedSize);
  vertical->setContentsMargins(1, 1, 1, 24);

  titleBar = new KorvaTitleBar(this);
  titleBar->setObjectName("korvaTitleBar");
  titleBar->SetBarType(KorvaTitleBar::CommonCloseWindow);
  titleBar->SetTitle("Tavix Endpoint提醒");
  vertical->addWidget(titleBar, 0, Qt::AlignTop);

  auto* main = new QWidget(this);
  main->setObjectName("mainWidget");
  main->setMinimumSize(460, 0);
  main->setMaximumSize(460, kMaxSize);
  auto* mainLayout = new QVBoxLayout(main);
  mainLayout->setObjectName("mainLayout");
  mainLayout->setSpacing(24);
  mainLayout->setContentsMargins(24, 24, 24, 0);

  auto* prompt = new QWidget(main);
  prompt->setObjectName("promptWidget");
  prompt->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  auto* promptLayout = new QHBoxLayout(prompt);
  promptLayout->setObjectName("promptLayout");
  promptLayout->setSpacing(5);
  promptLayout->setContentsMargins(0, 0, 0, 0);
  auto* iconWidget = new QWidget(prompt);
  iconWidget->setObjectName("promptIconWidget");
  auto* iconLayout = new QVBoxLayout(iconWidget);
  iconLayout->setObjectName("promptIconLayout");
  iconLayout->setSpacing(0);
  iconLayout->setContentsMargins(0, 0, 0, 0);
  promptIcon = new QLabel(iconWidget);
  promptIcon->setObjectName("promptIcon");
  promptIcon->setFixedSize(22, 22);
  promptIcon->setPixmap(QPixmap(":/img/info_icon.png"));
  promptIcon->setScaledContents(true);
  promptIcon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  iconLayout->addWidget(promptIcon, 0, Qt::AlignLeft | Qt::AlignTop);
  promptLayout->addWidget(iconWidget, 0, Qt::AlignLeft | Qt::AlignTop);
  promptMsg = new QLabel(prompt);
  promptMsg->setObjectName("promptMsg");
  promptMsg->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  promptMsg->setStyleSheet("font: 15px \"Microsoft YaHei\";\ncolor : #191919 ;\nline-height : 14px ;");
  promptMsg->setTextFormat(Qt::PlainText);
  promptMsg->setWordWrap(true);
  promptMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  promptMsg->setIndent(-1);
  promptLayout->addWidget(promptMsg);
  mainLayout->addWidget(prompt);

  auto* buttons = new QWidget(main);
  buttons->setObjectName("btnWidget");
  buttons->setMinimumSize(0, 35);
  buttons->setMaximumSize(kMaxSize, 35);
  btnLayout = new QHBoxLayout(buttons);
  btnLayout->setObjectName("btnLayout");
  btnLayout->setSpacing(8);
  btnLayout->setContentsMargins(0, 0, 0, 0);
  btnLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  mainLayout->addWidget(buttons);

  vertical->addWidget(main);
}

QString TrayMessageBox::TextOf(const std::string& zh, const std::string& en,
                               const std::string& es) const {
  return QString::fromStdString(TrayTextByLanguage(zh, en, es, language.toStdString()));
}

void TrayMessageBox::SetCountdownButton(QPushButton* button, const QString& text) {
  countdownButton = button;
  countdownText = text;
  button->setText(CountdownLabel(text, model->countdown));
}

void TrayMessageBox::SetMsgModel(const std::shared_ptr<TrayMsgModel>& msgModel,
                                 const QString& code) {
  language = code;
  model = msgModel;
  promptMsg->setText(TextOf(model->infoZh, model->infoEn, model->infoEs));
  promptIcon->setPixmap(QPixmap(model->iconType == 1 ? ":/img/info_icon.png" : ":/img/tips.png"));
  for (const TrayMsgButton& spec : model->buttons) {
    const QString text = TextOf(spec.textZh, spec.textEn, spec.textEs);
    auto* button = new QPushButton(text, this);
    LoadStyleSheet(button, QString::fromStdString(spec.styleSheet), true);
    button->setMinimumHeight(32);
    btnLayout->addWidget(button);
    const int btnType = spec.buttonType;
    connect(button, &QPushButton::clicked, this, [this, btnType] {
      emit SendResultSignal(btnType, model->msgType);
      accept();
    });
    buttonsByType[btnType] = button;
    if (spec.showCountdown) SetCountdownButton(button, text);
  }
  countdownTimer->start(1000);
}

void TrayMessageBox::Show() {
  show();
  ActiveWindow(false);
  promptMsg->adjustSize();
  promptMsg->parentWidget()->adjustSize();
  adjustSize();
  // The corner of the work area, wherever its origin lies (a panel at the
  // top or the left moves it).
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const int x = area.x() + area.width() - width();
  const int y = area.y() + area.height() - height();
  KLOG_INFO("TrayMessageBox show pos: x:%d, y:%d, width:%d, height:%d", x, y, width(), height());
  move(x, y);
}

void TrayMessageBox::Countdown() {
  --model->countdown;
  if (countdownButton != nullptr) {
    countdownButton->setText(CountdownLabel(countdownText, model->countdown));
  }
  if (model->countdown == 0) {
    countdownTimer->stop();
    accept();
  }
}

void TrayMessageBox::OnCloseButtonClick() { accept(); }

void TrayMessageBox::RefreshAppTitle() {
  const QString title = WidgetUtil::GetAppTitle();
  const QString text = title.isEmpty() ? tr("Tavix Endpoint提醒") : tr("%1提醒").arg(title);
  titleBar->SetTitle(text);
  setWindowTitle(text);
}

void TrayMessageBox::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange && model) {
    promptIcon->setText(QString());
    promptMsg->setText(QString());
    RefreshAppTitle();
    promptMsg->setText(TextOf(model->infoZh, model->infoEn, model->infoEs));
    for (const TrayMsgButton& spec : model->buttons) {
      const auto found = buttonsByType.find(spec.buttonType);
      if (found == buttonsByType.end()) break;
      const QString text = TextOf(spec.textZh, spec.textEn, spec.textEs);
      found.value()->setText(text);
      if (spec.showCountdown) SetCountdownButton(found.value(), text);
    }
  }
  FramelessDialog::changeEvent(event);
}
