#include "module/KorvaUIMainWindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QIcon>
#include <QMetaType>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>

#include "common/MemoryControlUtils.h"
#include "log/LogUtils.h"
#include "diagnostic_tools/DiagnosticToolsWindow.h"
#include "module/KorvaUIContext.h"
#include "policy_message/PrivacyPolicyChange.h"
#include "ui_KorvaUIMainWindow.h"
#include "ui_utils/LanguageChangeSignalSender.h"
#include "ui_utils/StyleUtils.h"
#include "ui_utils/UIPlatformUtil.h"
#include "ui_utils/WidgetUtil.h"

namespace {

constexpr int kMemoryTrimDelayMs = 5000;
constexpr int kTitleLines = 2;
constexpr int kLastKnownStatus = 11;  // AUTHENTICATED
const char* const kDefaultTitle = QT_TRANSLATE_NOOP("KorvaUIMainWindow", "Tavix Razerera");

}  // namespace

KorvaUIMainWindow::KorvaUIMainWindow(QWidget* parent)
    : FramelessWidget(parent, false, false),
      ui(new Ui::KorvaUIMainWindow),
      navGroup(new QButtonGroup(this)),
      memoryTrimTimer(new QTimer(this)) {
  qRegisterMetaType<QVector<QString>>("QVector<QString>");
  qRegisterMetaType<QMap<QString, QPair<QString, QString>>>("QMap<QString, QPair<QString, QString>>");
  qRegisterMetaType<std::string>("std::string");
  qRegisterMetaType<PolicyModel>("PolicyModel");
  qRegisterMetaType<FileCollectInfo>("FileCollectInfo");

  ui->setupUi(this);
  ui->featureWidget->setCurrentWidget(ui->setting_center_page);
  ui->esButton->setVisible(UIPlatformUtil::IsSpanishSupported());
  InitTitleBar();
  InitConnections();
  InitTray();
  RefreshAppTitle();
  ui->tab_logo_text_label->installEventFilter(this);
  ui->logo_text_label->installEventFilter(this);
  navGroup->addButton(ui->settingCenterBtn);
  memoryTrimTimer->start(kMemoryTrimDelayMs);
}

KorvaUIMainWindow::~KorvaUIMainWindow() {
  if (tray) {
    KLOG_INFO("KorvaUIMainWindow released, tray need hide");
    tray->setVisible(false);
  }
  delete ui;
}

void KorvaUIMainWindow::InitTitleBar() {
  const bool leftLayout = UIPlatformUtil::UseLeftTitleBarLayout();
  ui->tabKorvaTitleBar->setVisible(leftLayout);
  ui->korvaTitleBar->setVisible(leftLayout);
  ui->closeBtn->setVisible(!leftLayout);
  ui->minimizeBtn->setVisible(!leftLayout);
  ui->titleLogoWidget->hide();
}

void KorvaUIMainWindow::InitConnections() {
  connect(ui->closeBtn, &QPushButton::clicked, this, &KorvaUIMainWindow::HandleHide);
  connect(ui->minimizeBtn, &QPushButton::clicked, this, &QWidget::showMinimized);
  for (KorvaTitleBar* bar : {ui->tabKorvaTitleBar, ui->korvaTitleBar}) {
    connect(bar, &KorvaTitleBar::CloseBtnClick, this, &KorvaUIMainWindow::HandleHide);
    connect(bar, &KorvaTitleBar::MinBtnClick, this, &KorvaUIMainWindow::HandleHide);
  }
  connect(this, &KorvaUIMainWindow::OnSetWidgetInfo, this, &KorvaUIMainWindow::SetWidgetInfo);
  connect(this, &KorvaUIMainWindow::OnConnectionStatusChange, this,
          &KorvaUIMainWindow::SetConnectionStatus);
  connect(ui->settingCenterBtn, &QToolButton::clicked, this,
          [this] { ui->featureWidget->setCurrentWidget(ui->setting_center_page); });
  const std::pair<QAbstractButton*, const char*> languageButtons[] = {
      {ui->zhButton, "zh_CN"}, {ui->enButton, "en_US"}, {ui->esButton, "es_ES"}};
  for (const auto& [button, code] : languageButtons) {
    connect(button, &QAbstractButton::clicked, this,
            [this, code = QString::fromLatin1(code)] { ChooseLanguage(code); });
  }
  connect(this, &KorvaUIMainWindow::InstallTranslatorSignal, this,
          &KorvaUIMainWindow::InstallTranslator);
  connect(this, &KorvaUIMainWindow::SyncLanguageSignal, this, &KorvaUIMainWindow::SyncLanguage);
  connect(this, &KorvaUIMainWindow::SwitchToTargetSignal, this, &KorvaUIMainWindow::SwitchToTarget);
  connect(ui->menuBtn, &QPushButton::clicked, this, &KorvaUIMainWindow::StartMenu);
  connect(this, &KorvaUIMainWindow::CollectLogResultSignal, this,
          &KorvaUIMainWindow::CollectLogResult);
  connect(this, &KorvaUIMainWindow::SetPolicyModelSignal, this, &KorvaUIMainWindow::SetPolicyModel);
  connect(memoryTrimTimer, &QTimer::timeout, this, [this] {
    TrimWorkingSet();
    memoryTrimTimer->stop();
  });
  connect(this, &FramelessWidget::AppTitleChanged, this, &KorvaUIMainWindow::OnAppTitleChanged);
  connect(this, &KorvaUIMainWindow::CloudAppIconChanged, this,
          &KorvaUIMainWindow::OnCloudAppIconChanged);
  connect(this, &KorvaUIMainWindow::CloudAppTitleChanged, this,
          &KorvaUIMainWindow::OnCloudAppTitleChanged);
}

void KorvaUIMainWindow::InitTray() {
  tray = new KorvaUITray(this);
  tray->setIcon(QIcon(":/img/init.png"));
  tray->InitMenu();
  // The window comes up where it was, not centred.
  connect(tray, &KorvaUITray::ActiveMainWindow, this, [this] { emit ActiveWindowSignal(false); });
  connect(this, &KorvaUIMainWindow::OnReceiveAboutInfo, this,
          [this](QVector<QString> idList, QMap<QString, QPair<QString, QString>> infoMap) {
            if (tray) emit tray->OnReceiveAboutInfo(idList, infoMap);
          });
  connect(this, &KorvaUIMainWindow::SingleNetDisplayChanged, tray,
          &KorvaUITray::OnSingleNetDisplayChanged);
  connect(this, &FramelessWidget::AppTitleChanged, tray, &KorvaUITray::RefreshAppTitle);
  tray->setVisible(true);
  KLOG_INFO("KorvaUIMainWindow tray visible:%d", tray->isVisible() ? 1 : 0);
}

void KorvaUIMainWindow::SetModuleCallback(
    const korva::KoObjectPtr<korva::IKoModuleCallback>& callback, const std::string& name) {
  moduleCallback = callback;
  moduleName = name;
  if (!tray) {
    KLOG_ERROR("[KorvaUIMainWindow] Uninitialize tray");
    return;
  }
  tray->SetModuleCallback(callback, name);
}

void KorvaUIMainWindow::SetApplicationContext(const std::shared_ptr<KorvaUIContext>& context) {
  if (!context) {
    KLOG_ERROR("[KorvaUIMainWindow] ui context is empty.");
    return;
  }
  uiContext = context;
  InitDiagnosticController(context->diagnosticController);
}

void KorvaUIMainWindow::RefreshAppTitle() {
  QString title = WidgetUtil::GetAppTitle();
  if (!title.isEmpty()) {
    setWindowTitle(title);
  } else {
    setWindowTitle(QCoreApplication::translate("KorvaUIMainWindow", kDefaultTitle));
    title = QString::fromLatin1(kDefaultTitle);
  }
  const QString elided = WidgetUtil::GetElidedText(ui->tab_logo_text_label, title,
                                                   ui->tab_logo_text_label->width(), kTitleLines);
  QString toolTip;
  if (!elided.isEmpty() && elided != title) {
    toolTip = title;
    title = elided;
  }
  for (QLabel* label : {ui->tab_logo_text_label, ui->logo_text_label}) {
    label->setToolTip(toolTip);
    label->setText(title);
  }
}

void KorvaUIMainWindow::AddWidget(QWidget* page, const std::string& id,
                                  const std::string& libraryFolder) {
  auto* button = new QToolButton();
  const QString name = QString::fromStdString(id);
  button->setObjectName(name);
  button->setText(name);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setIconSize(QSize(28, 28));
  LoadStyleSheet(button, ":/qss/tool_button.qss", true);
  button->setFixedSize(116, 113);
  button->setCheckable(true);
  button->setChecked(false);
  button->setVisible(true);
  button->setCursor(Qt::PointingHandCursor);
  ui->tabContentLayout->addWidget(button);
  navGroup->addButton(button);
  pages[id] = PageEntry{libraryFolder, page, button};
  connect(button, &QToolButton::clicked, this,
          [this, page] { ui->featureWidget->setCurrentWidget(page); });
  ui->featureWidget->addWidget(page);
  if (!firstPageAdded) {
    ui->settingCenterBtn->click();
    firstPageAdded = true;
  }
}

void KorvaUIMainWindow::SetWidgetInfo(QString widgetID, QString widgetName, QString iconFile) {
  auto entry = pages.find(widgetID.toStdString());
  if (entry == pages.end()) return;
  entry->second.button->setText(widgetName);
  if (!iconFile.isEmpty()) {
    entry->second.button->setIcon(
        QIcon(QString::fromStdString(entry->second.libraryFolder) + "/" + iconFile));
  }
  KLOG_INFO("[KorvaUIMainWindow] SetWidgetInfo");
}

void KorvaUIMainWindow::SwitchToTarget(QString target) {
  emit ActiveWindowSignal(false);
  const std::string wanted = target.toStdString();
  for (const auto& [id, entry] : pages) {
    if (id.find(wanted) == std::string::npos) continue;
    entry.button->click();
    return;
  }
}

void KorvaUIMainWindow::AddSettingsWidget(QWidget* panel, const std::string& id) {
  settingsWidgets[id] = panel;
  KLOG_INFO("KorvaUI setMinimumSize for: %s, height(%d), width(%d)", id.c_str(), panel->height(),
            panel->width());
  panel->show();
  ui->settingsScrollAreaLayout->insertWidget(settingsInsertIndex, panel);
  ++settingsInsertIndex;
}

void KorvaUIMainWindow::SetConnectionStatus(int status, QString) {
  if (status < 0 || status > kLastKnownStatus) {
    KLOG_ERROR("Unknown event received: %d", status);
  }
  if (tray) emit tray->SendTrayStatus(status);
}

void KorvaUIMainWindow::HandleHide() {
  hide();
  TrimWorkingSet();
}

void KorvaUIMainWindow::TrimWorkingSet() {
  MemoryControlUtils::SetMemoryWorkingSetSize(static_cast<size_t>(-1), static_cast<size_t>(-1));
}

void KorvaUIMainWindow::closeEvent(QCloseEvent* event) {
  KLOG_DEBUG("KorvaUIMainWindow::close");
  event->ignore();
  HandleHide();
}

void KorvaUIMainWindow::OnAppTitleChanged() {
  KLOG_INFO("[KorvaUIMainWindow] OnAppTitleChanged");
  RefreshAppTitle();
}

void KorvaUIMainWindow::OnCloudAppIconChanged() { WidgetUtil::LoadBrandLogo(); }

void KorvaUIMainWindow::OnCloudAppTitleChanged() { WidgetUtil::LoadBrandTitle(); }

void KorvaUIMainWindow::RefreshWindowIcon() {
  FramelessWidget::RefreshWindowIcon();
  const QIcon icon = QApplication::windowIcon();
  const QList<QSize> sizes = icon.availableSizes(QIcon::Normal, QIcon::Off);
  if (sizes.isEmpty()) return;
  const QPixmap pixmap = icon.pixmap(sizes.last());
  ui->tab_logo_ico_label->setPixmap(pixmap);
  ui->logo_ico_label->setPixmap(pixmap);
}

void KorvaUIMainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    RefreshAppTitle();
    emit LanguageChangeSignalSender::GetInstance()->LanguageChanged();
    if (tray) emit tray->LanguageChanged();
    if (policyChangeDialog) policyChangeDialog->SetLanguage(currentLanguage);
    if (diagnosticToolsWindow) diagnosticToolsWindow->SetLanguage(currentLanguage);
  }
  FramelessWidget::changeEvent(event);
}

bool KorvaUIMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == ui->tab_logo_text_label || watched == ui->logo_text_label) &&
      event->type() == QEvent::Resize) {
    const auto* resize = static_cast<QResizeEvent*>(event);
    if (resize->size().width() != resize->oldSize().width()) RefreshAppTitle();
  }
  return FramelessWidget::eventFilter(watched, event);
}
