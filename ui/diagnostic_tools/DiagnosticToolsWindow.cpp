#include "diagnostic_tools/DiagnosticToolsWindow.h"

#include <QEvent>
#include <QLabel>
#include <algorithm>

#include "controller/DiagnosticController.h"
#include "diagnostic_tools/DiagnosticItemWidget.h"
#include "diagnostic_tools/DiagnosticScrollArea.h"
#include "log/LogUtils.h"
#include "ui_DiagnosticToolsWindow.h"
#include "ui_utils/UIPlatformUtil.h"

namespace {

constexpr int kAnswerWaitMs = 3000;
constexpr int kVisibleMargin = 50;
constexpr const char* kUserDeviceConfig = "DIAGNOSIS_TYPE_USER_DEVICE_CONFIG";
constexpr const char* kUserNetworkConnection = "DIAGNOSIS_TYPE_USER_NETWORK_CONNECTION";
constexpr const char* kPlatformServiceResponse = "DIAGNOSIS_TYPE_PLATFORM_SERVICE_REPONSE";

const char* KeyText(const DiagnosticItemKey& key, std::string& holder) {
  holder = DiagnosticItemKeyToString(key);
  return holder.c_str();
}

}  // namespace

DiagnosticToolsWindow::DiagnosticToolsWindow(QWidget* parent)
    : FramelessDialog(parent, false), ui(new Ui::DiagnosticToolsWindow), timeoutTimer(this) {
  ui->setupUi(this);
  InitTitleBar();
  InitDiagnosisTypes();
  RefreshTitleLabel();
  for (QWidget* tab : {ui->serverWidget, ui->softwareWidget, ui->configWidget}) {
    tab->installEventFilter(this);
  }
  // Named, so that the wait it is set to can be read from outside.
  timeoutTimer.setObjectName("timeoutTimer");
  connect(&timeoutTimer, &QTimer::timeout, this, &DiagnosticToolsWindow::OnTimeout);
  connect(ui->fixBtn, &QPushButton::clicked, this, &DiagnosticToolsWindow::OnFixBtnClick);
  connect(ui->diagnosticBtn, &QPushButton::clicked, this, &DiagnosticToolsWindow::OnDiagnosticClick);
}

DiagnosticToolsWindow::~DiagnosticToolsWindow() { delete ui; }

bool DiagnosticToolsWindow::InitDiagnosticController(
    const std::shared_ptr<DiagnosticController>& diagnosticController) {
  if (!diagnosticController) {
    KLOG_ERROR("[DiagnosticToolsWindow] Invalid controller");
    return false;
  }
  controller = diagnosticController;
  DiagnosticController* source = controller.get();
  connect(source, &DiagnosticController::DiagnosticInfoReceived, this,
          &DiagnosticToolsWindow::OnReceiveDiagnosticInfo);
  connect(source, &DiagnosticController::DiagnosticResultReceived, this,
          &DiagnosticToolsWindow::OnReceiveDiagnosticResult);
  connect(source, &DiagnosticController::HealResponseReceived, this,
          &DiagnosticToolsWindow::OnReceiveHealCommandResp);
  connect(source, &DiagnosticController::HealResultReceived, this,
          &DiagnosticToolsWindow::OnReceiveHealResult);
  return true;
}

void DiagnosticToolsWindow::ShowWindow(bool request) {
  if (request) RequestDiagnosticInfo();
  ActiveWindow(false);
}

// --- The run ---------------------------------------------------------------

DiagnosticItemWidget* DiagnosticToolsWindow::GetDiagnosticItemWidget(const DiagnosticItemKey& key) {
  const std::string text = DiagnosticItemKeyToString(key);
  const auto found = itemWidgets.find(text);
  if (found != itemWidgets.end() && found->second) return found->second.data();
  KLOG_ERROR("[DiagnosticToolsWindow] itemWidget not found itemKey: %s", text.c_str());
  return nullptr;
}

void DiagnosticToolsWindow::RequestDiagnosticInfo() {
  if (!controller || !controller->RequestFullDiagnosis()) {
    KLOG_ERROR("[DiagnosticToolsWindow] request diagnostic info failed");
    return;
  }
  state = StateRequesting;
  ui->fixBtn->SetEnabled(false);
  ui->diagnosticBtn->SetEnabled(false);
  ui->titleLabel->show();
  ui->stateWidget->hide();
  ui->contentStackWidget->hide();
  ClearDiagnosisData();
  timeoutTimer.start(kAnswerWaitMs);
}

void DiagnosticToolsWindow::OnDiagnosticClick() {
  KLOG_INFO("[DiagnosticToolsWindow] click diagnostic");
  RequestDiagnosticInfo();
  RefreshTitleLabel();
}

void DiagnosticToolsWindow::ClearDiagnosisData() {
  shownTypes.clear();
  typeItemKeys.clear();
  healItems.clear();
  itemWidgets.clear();
  ResetTypeWidgets();
  while (ui->contentStackWidget->count() > 0) {
    QWidget* page = ui->contentStackWidget->widget(0);
    ui->contentStackWidget->removeWidget(page);
    page->deleteLater();
  }
}

void DiagnosticToolsWindow::OnReceiveDiagnosticInfo(DiagnosticItemMap model, int timeoutMS) {
  if (state != StateRequesting) {
    KLOG_WARN("[DiagnosticToolsWindow] accidental diagnostic info");
    return;
  }
  ClearDiagnosisData();
  timeoutTimer.setInterval(timeoutMS + kAnswerWaitMs);
  for (const std::string& type : allTypes) {
    const auto entry = model.find(type);
    if (entry == model.end()) {
      KLOG_ERROR("[DiagnosticToolsWindow] type(%s) has no item", type.c_str());
      continue;
    }
    shownTypes.push_back(type);
    ShowTypeWidget(type);
    std::vector<DiagnosticItemKey>& keys = typeItemKeys[type];
    auto* area = new DiagnosticScrollArea;
    for (const DiagnosticItem& item : entry->second) {
      const std::string text = DiagnosticItemKeyToString(item.key);
      if (itemWidgets.count(text) != 0) {
        KLOG_ERROR("[DiagnosticToolsWindow] repeat itemKey: %s", text.c_str());
        continue;
      }
      DiagnosticItemWidget* row = CreateItemWidget(item);
      area->AddItemWidget(row);
      keys.push_back(item.key);
      itemWidgets[text] = row;
    }
    ui->contentStackWidget->addWidget(area);
  }
  if (shownTypes.empty()) {
    // The running timer ends the wait.
    KLOG_ERROR("[DiagnosticToolsWindow] there is no valid type");
    return;
  }
  ui->titleLabel->hide();
  ui->stateWidget->show();
  ui->contentStackWidget->show();
  emit LanguageChanged(language);
  OnDiagnosisStarted();
}

DiagnosticItemWidget* DiagnosticToolsWindow::CreateItemWidget(const DiagnosticItem& item) {
  auto* row = new DiagnosticItemWidget(this);
  row->SetDiagnosticItem(item);
  connect(row, &DiagnosticItemWidget::SingleHealTriggered, this,
          &DiagnosticToolsWindow::OnTriggerSingleHeal);
  connect(this, &DiagnosticToolsWindow::LanguageChanged, row,
          &DiagnosticItemWidget::OnLanguageChanged);
  connect(this, &DiagnosticToolsWindow::Terminated, row, &DiagnosticItemWidget::OnTerminated);
  connect(this, &DiagnosticToolsWindow::HealAllClicked, row,
          &DiagnosticItemWidget::OnHealAllClicked);
  connect(this, &DiagnosticToolsWindow::HealStarted, row, &DiagnosticItemWidget::OnHealStarted);
  connect(this, &DiagnosticToolsWindow::DiagnosisEnded, row,
          &DiagnosticItemWidget::OnDiagnosisEnded);
  return row;
}

void DiagnosticToolsWindow::OnDiagnosisStarted() {
  if (shownTypes.empty()) {
    KLOG_ERROR("[DiagnosticToolsWindow] there is no valid diagnostic type");
    return;
  }
  const std::string& first = shownTypes.front();
  const auto keys = typeItemKeys.find(first);
  if (keys == typeItemKeys.end() || keys->second.empty()) {
    KLOG_ERROR("[DiagnosticToolsWindow] there is no valid item for diagnostic type: %s",
               first.c_str());
    return;
  }
  currentKey = keys->second.front();
  state = StateDiagnosing;
  OnDiagnosisItemStarted();
  RefreshTypeWidgets();
  EnsureTypeShow(first);
  timeoutTimer.start();
}

void DiagnosticToolsWindow::OnDiagnosisItemStarted() {
  std::string text;
  DiagnosticItemWidget* row = GetDiagnosticItemWidget(currentKey);
  if (row == nullptr) {
    KLOG_ERROR("[DiagnosticToolsWindow] start diagnosis failed, itemKey: %s",
               KeyText(currentKey, text));
    return;
  }
  row->StartDiagnosis();
}

void DiagnosticToolsWindow::OnReceiveDiagnosticResult(DiagnosticItemKey itemKey,
                                                      DiagnosticResult result) {
  if (state != StateDiagnosing) {
    KLOG_WARN("[DiagnosticToolsWindow] accidental diagnostic result");
    if (controller) controller->TerminateDiagnosisHeal();
    return;
  }
  if (itemKey != currentKey) {
    std::string waiting, receiving;
    KLOG_ERROR("[DiagnosticToolsWindow] waiting diagnosisItem: %s, recieving diagnosisItem: %s",
               KeyText(currentKey, waiting), KeyText(itemKey, receiving));
    return;
  }
  OnDiagnosisItemEnded(result);
  currentKey = GetNextDiagnosticItem(itemKey);
  if (currentKey.IsValid()) {
    OnDiagnosisItemStarted();
    if (currentKey.type != itemKey.type) RefreshTypeWidgets();
    return;
  }
  state = StateDiagnosisDone;
  FinishRun();
  currentKey = DiagnosticItemKey();
}

void DiagnosticToolsWindow::OnDiagnosisItemEnded(const DiagnosticResult& result) {
  std::string text;
  DiagnosticItemWidget* row = GetDiagnosticItemWidget(currentKey);
  if (row == nullptr) {
    KLOG_ERROR("[DiagnosticToolsWindow] refresh diagnosis item failed, itemKey: %s",
               KeyText(currentKey, text));
    return;
  }
  row->SetDiagnosticResult(result);
}

DiagnosticItemKey DiagnosticToolsWindow::GetNextDiagnosticItem(const DiagnosticItemKey& key) {
  const int typeIndex = ShownTypeIndex(key.type);
  if (typeIndex < 0) {
    KLOG_ERROR("[DiagnosticToolsWindow] type(%s) is not supported", key.type.c_str());
    return {};
  }
  const std::vector<DiagnosticItemKey>& keys = typeItemKeys[key.type];
  const auto at = std::find(keys.begin(), keys.end(), key);
  if (at == keys.end()) return {};
  if (at + 1 != keys.end()) return *(at + 1);
  if (static_cast<size_t>(typeIndex) + 1 < shownTypes.size()) {
    const std::vector<DiagnosticItemKey>& next = typeItemKeys[shownTypes[typeIndex + 1]];
    if (!next.empty()) return next.front();
  }
  return {};
}

void DiagnosticToolsWindow::FinishRun() {
  timeoutTimer.stop();
  healItems = GetHealItems();
  ui->diagnosticBtn->SetEnabled(true);
  if (!healItems.empty()) ui->fixBtn->SetEnabled(true);
  emit DiagnosisEnded();
  RefreshTypeWidgets();
}

std::vector<DiagnosticItemKey> DiagnosticToolsWindow::GetHealItems() {
  std::vector<DiagnosticItemKey> items;
  for (const std::string& type : shownTypes) {
    const auto keys = typeItemKeys.find(type);
    if (keys == typeItemKeys.end()) {
      KLOG_ERROR("[DiagnosticToolsWindow] there is no valid item for diagnostic type: %s",
                 type.c_str());
      continue;
    }
    for (const DiagnosticItemKey& key : keys->second) {
      DiagnosticItemWidget* row = GetDiagnosticItemWidget(key);
      if (row != nullptr && row->IsFixButtonShown()) items.push_back(key);
    }
  }
  return items;
}

void DiagnosticToolsWindow::OnFixBtnClick() {
  KLOG_INFO("[DiagnosticToolsWindow] click fix");
  RequestHealAll();
  isSingleHeal = false;
  emit HealAllClicked();
}

void DiagnosticToolsWindow::RequestHealAll() {
  if (!controller || !controller->RequestFullHeal(healItems)) {
    KLOG_ERROR("[DiagnosticToolsWindow] request heal all failed");
    return;
  }
  AwaitHealAnswer();
}

void DiagnosticToolsWindow::AwaitHealAnswer() {
  state = StateHealRequested;
  ui->fixBtn->SetEnabled(false);
  ui->diagnosticBtn->SetEnabled(false);
  timeoutTimer.start(kAnswerWaitMs);
}

void DiagnosticToolsWindow::OnTriggerSingleHeal(DiagnosticItemKey itemKey) {
  if (state == StateHealRequested || state == StateHealing) {
    KLOG_ERROR("[DiagnosticToolsWindow] already in healing");
    return;
  }
  RequestHealSingle(itemKey);
  currentKey = itemKey;
  isSingleHeal = true;
}

void DiagnosticToolsWindow::RequestHealSingle(const DiagnosticItemKey& key) {
  if (!controller || !controller->RequestSingleHeal(key)) {
    KLOG_ERROR("[DiagnosticToolsWindow] request heal single failed");
    return;
  }
  AwaitHealAnswer();
}

void DiagnosticToolsWindow::OnReceiveHealCommandResp(int timeoutMS) {
  if (state != StateHealRequested) {
    KLOG_WARN("[DiagnosticToolsWindow] accidental heal command response");
    return;
  }
  timeoutTimer.setInterval(timeoutMS + kAnswerWaitMs);
  OnHealStarted();
}

void DiagnosticToolsWindow::OnHealStarted() {
  if (healItems.empty()) {
    // The running timer ends the wait.
    KLOG_ERROR("[DiagnosticToolsWindow] there is no valid heal item");
    return;
  }
  state = StateHealing;
  if (!isSingleHeal) currentKey = healItems.front();
  OnHealItemStarted();
  timeoutTimer.start();
  emit HealStarted();
  RefreshTypeWidgets();
  EnsureCurrentItemVisible();
}

void DiagnosticToolsWindow::OnHealItemStarted() {
  std::string text;
  DiagnosticItemWidget* row = GetDiagnosticItemWidget(currentKey);
  if (row == nullptr) {
    KLOG_ERROR("[DiagnosticToolsWindow] start heal failed, itemKey: %s", KeyText(currentKey, text));
    return;
  }
  row->StartHeal();
}

void DiagnosticToolsWindow::OnReceiveHealResult(DiagnosticItemKey itemKey, HealResult healResult,
                                                DiagnosticResult rediagnosisResult) {
  if (state != StateHealing) {
    KLOG_WARN("[DiagnosticToolsWindow] accidental heal result");
    if (controller) controller->TerminateDiagnosisHeal();
    return;
  }
  if (itemKey != currentKey) {
    std::string waiting, receiving;
    KLOG_ERROR("[DiagnosticToolsWindow] waiting healItem: %s, receiving healItem: %s",
               KeyText(currentKey, waiting), KeyText(itemKey, receiving));
    return;
  }
  OnHealItemEnded(healResult, rediagnosisResult);
  currentKey = GetNextHealItem();
  if (currentKey.IsValid()) {
    OnHealItemStarted();
    if (currentKey.type != itemKey.type) RefreshTypeWidgets();
    return;
  }
  state = StateHealDone;
  FinishRun();
  currentKey = DiagnosticItemKey();
}

void DiagnosticToolsWindow::OnHealItemEnded(const HealResult& healResult,
                                            const DiagnosticResult& rediagnosisResult) {
  EnsureCurrentItemVisible();
  std::string text;
  DiagnosticItemWidget* row = GetDiagnosticItemWidget(currentKey);
  if (row == nullptr) {
    KLOG_ERROR("[DiagnosticToolsWindow] refresh heal result failed, itemKey: %s",
               KeyText(currentKey, text));
    return;
  }
  row->SetHealResult(healResult, rediagnosisResult);
  healItems.erase(std::remove(healItems.begin(), healItems.end(), currentKey), healItems.end());
}

DiagnosticItemKey DiagnosticToolsWindow::GetNextHealItem() const {
  if (isSingleHeal || healItems.empty()) return {};
  return healItems.front();
}

void DiagnosticToolsWindow::OnTimeout() {
  KLOG_INFO("[DiagnosticToolsWindow] timeout");
  timeoutTimer.stop();
  if (state == StateRequesting) {
    state = StateDiagnosisDone;
    RefreshTitleLabel();
    FinishRun();
    return;
  }
  emit Terminated();
  if (state == StateDiagnosing) {
    state = StateDiagnosisDone;
  } else if (state == StateHealRequested || state == StateHealing) {
    state = StateHealDone;
  }
  FinishRun();
}

void DiagnosticToolsWindow::OnCloseClick() {
  if ((state == StateDiagnosing || state == StateHealing) && controller) {
    controller->TerminateDiagnosisHeal();
  }
  close();
}

void DiagnosticToolsWindow::EnsureCurrentItemVisible() {
  EnsureTypeShow(currentKey.type);
  auto* area = qobject_cast<DiagnosticScrollArea*>(ui->contentStackWidget->currentWidget());
  if (area == nullptr) return;
  if (!currentKey.IsValid()) {
    area->ensureVisible(0, 0, kVisibleMargin, kVisibleMargin);
    return;
  }
  const auto row = itemWidgets.find(DiagnosticItemKeyToString(currentKey));
  if (row != itemWidgets.end() && row->second) {
    area->ensureWidgetVisible(row->second.data(), kVisibleMargin, kVisibleMargin);
  }
}

// --- The form and its tabs --------------------------------------------------

void DiagnosticToolsWindow::InitTitleBar() {
  ui->korvaTitleBar->SetStyle(UIPlatformUtil::UseLeftTitleBarLayout() ? KorvaTitleBar::LeftStyle
                                                                      : KorvaTitleBar::DefaultStyle);
  connect(ui->korvaTitleBar, &KorvaTitleBar::CloseBtnClick, this,
          &DiagnosticToolsWindow::OnCloseClick);
  connect(ui->korvaTitleBar, &KorvaTitleBar::MinBtnClick, this, &QWidget::showMinimized);
}

void DiagnosticToolsWindow::InitDiagnosisTypes() {
  allTypes = {kUserDeviceConfig, kUserNetworkConnection, kPlatformServiceResponse};
  typeWidgets[kUserDeviceConfig] = {ui->softwareIcon, ui->softwareTagLabel, ui->softwareWidget,
                                    ui->softwareWarn, nullptr};
  typeWidgets[kUserNetworkConnection] = {ui->configIcon, ui->configTagLabel, ui->configWidget,
                                         ui->configWarn, ui->configLineWidget};
  typeWidgets[kPlatformServiceResponse] = {ui->serverIcon, ui->serverTagLabel, ui->serverWidget,
                                           ui->serverWarn, ui->serverLineWidget};
}

void DiagnosticToolsWindow::RefreshTitleLabel() {
  if (ui->titleLabel->isHidden()) return;
  ui->titleLabel->setText(state == StateRequesting ? tr("获取诊断项中…")
                                                   : tr("连接异常，请稍后重试"));
}

int DiagnosticToolsWindow::ShownTypeIndex(const std::string& type) const {
  const auto at = std::find(shownTypes.begin(), shownTypes.end(), type);
  return at == shownTypes.end() ? -1 : static_cast<int>(at - shownTypes.begin());
}

void DiagnosticToolsWindow::ShowTypeWidget(const std::string& type) {
  const auto entry = typeWidgets.find(type);
  if (entry == typeWidgets.end() || entry->second.tabWidget == nullptr) {
    KLOG_ERROR("[DiagnosticToolsWindow] show type widget failed, type: %s", type.c_str());
    return;
  }
  entry->second.tabWidget->show();
  const int index = ShownTypeIndex(type);
  if (index < 0) {
    KLOG_ERROR("[DiagnosticToolsWindow] show type widget failed, invalid type: %s", type.c_str());
    return;
  }
  if (index == 0) return;
  if (entry->second.lineWidget == nullptr) {
    KLOG_ERROR("[DiagnosticToolsWindow] no found lineWidget for type: %s",
               shownTypes[index - 1].c_str());
    return;
  }
  entry->second.lineWidget->show();
}

void DiagnosticToolsWindow::ResetTypeWidgets() {
  for (const std::string& type : allTypes) {
    const TypeWidgets& widgets = typeWidgets[type];
    widgets.tabWidget->hide();
    widgets.tabWidget->setStyleSheet("");
    widgets.warnLabel->setText("");
    widgets.warnLabel->setStyleSheet("");
    if (widgets.lineWidget != nullptr) widgets.lineWidget->hide();
  }
}

bool DiagnosticToolsWindow::IsTypeSelected(const std::string& type) {
  const auto entry = typeWidgets.find(type);
  if (entry == typeWidgets.end()) {
    KLOG_ERROR("[DiagnosticToolsWindow] can not find warn label of type: %s", type.c_str());
    return false;
  }
  return !entry->second.tagLabel->isHidden();
}

void DiagnosticToolsWindow::EnsureTypeShow(const std::string& type) {
  const int index = ShownTypeIndex(type);
  if (index < 0) {
    KLOG_ERROR("[DiagnosticToolsWindow] can not find stackPage of type: %s", type.c_str());
    return;
  }
  ui->contentStackWidget->setCurrentIndex(index);
  for (auto& [name, widgets] : typeWidgets) widgets.tagLabel->hide();
  typeWidgets[type].tagLabel->show();
  RefreshTypeWidgets();
}

void DiagnosticToolsWindow::RefreshTypeWidgets() {
  bool done = true;
  for (const std::string& type : shownTypes) {
    const bool selected = IsTypeSelected(type);
    if (type == currentKey.type) {
      RefreshCurrentTypeStatus(type, selected);
      done = state == StateHealRequested || state == StateHealing || state == StateHealDone;
    } else if (done) {
      const int abnormal = GetAbnormalCount(type);
      if (abnormal == 0) {
        RefreshWarnLabel(type, tr("正常"));
        ChangeTypeWidgetStatus(type, selected ? blueColor : QString());
        RefreshTypeIcon(type, 2, selected);
      } else {
        RefreshWarnLabel(type, abnormal == 1 ? tr("1项异常") : tr("%1项异常").arg(abnormal));
        ChangeTypeWidgetStatus(type, selected ? redColor : QString());
        RefreshTypeIcon(type, 3, selected);
      }
    } else {
      // Behind the type being diagnosed, or the one that timed out.
      RefreshWarnLabel(type, "");
      ChangeTypeWidgetStatus(type, selected ? blueColor : greyColor);
      RefreshTypeIcon(type, 0, selected);
    }
  }
}

void DiagnosticToolsWindow::RefreshCurrentTypeStatus(const std::string& type, bool selected) {
  QString text;
  QString colour;
  int status = 0;
  switch (state) {
    case StateDiagnosing:
      text = tr("诊断中…");
      colour = blueColor;
      status = 1;
      break;
    case StateHealing:
      text = tr("修复中…");
      colour = blueColor;
      status = 4;
      break;
    case StateDiagnosisDone:
      text = tr("诊断超时");
      colour = redColor;
      status = 3;
      break;
    case StateHealDone:
      text = tr("修复超时");
      colour = redColor;
      status = 3;
      break;
    default:
      return;
  }
  RefreshWarnLabel(type, text);
  ChangeTypeWidgetStatus(type, selected ? colour : QString());
  RefreshTypeIcon(type, status, selected);
}

int DiagnosticToolsWindow::GetAbnormalCount(const std::string& type) {
  const auto keys = typeItemKeys.find(type);
  if (keys == typeItemKeys.end()) return 0;
  int count = 0;
  for (const DiagnosticItemKey& key : keys->second) {
    const auto row = itemWidgets.find(DiagnosticItemKeyToString(key));
    if (row != itemWidgets.end() && row->second &&
        row->second->ItemStatus() != DIAGNOSIS_STATUS_NORMAL) {
      ++count;
    }
  }
  return count;
}

void DiagnosticToolsWindow::RefreshWarnLabel(const std::string& type, const QString& text) {
  const auto entry = typeWidgets.find(type);
  if (entry == typeWidgets.end()) {
    KLOG_ERROR("[DiagnosticToolsWindow] can not find warn label of type: %s", type.c_str());
    return;
  }
  entry->second.warnLabel->setText(text);
}

void DiagnosticToolsWindow::ChangeTypeWidgetStatus(const std::string& type, const QString& colour) {
  const auto entry = typeWidgets.find(type);
  if (entry == typeWidgets.end()) {
    KLOG_ERROR("[DiagnosticToolsWindow] can not find widget of type: %s", type.c_str());
    return;
  }
  const TypeWidgets& widgets = entry->second;
  widgets.tabWidget->setStyleSheet(colour.isEmpty() ? QString()
                                                    : QString("color: %1;").arg(colour));
  if (widgets.lineWidget != nullptr) {
    widgets.lineWidget->setStyleSheet(
        colour.isEmpty() ? QString() : QString("Line {background-color: %1;}").arg(colour));
  }
}

void DiagnosticToolsWindow::RefreshTypeIcon(const std::string& type, int status, bool selected) {
  const auto entry = typeWidgets.find(type);
  if (entry == typeWidgets.end()) {
    KLOG_ERROR("[DiagnosticToolsWindow] can not find widget of type: %s", type.c_str());
    return;
  }
  QLabel* icon = entry->second.icon;
  if (icon == nullptr) {
    KLOG_ERROR("[DiagnosticToolsWindow] can not find icon of type: %s", type.c_str());
    return;
  }
  const QString set = icon == ui->softwareIcon ? "client"
                      : icon == ui->configIcon ? "network"
                                               : "server";
  // A repair counts as a diagnosis for the network set only.
  if (status == 4 && set == "network") status = 1;
  QString picture;
  if (status == 1 || status == 2) {
    picture = selected ? "diagnosing_selected" : "diagnosing_unselected";
  } else if (status == 3) {
    picture = selected ? "errored_selected" : "errored_unselected";
  } else {
    picture = selected ? "diagnosing_selected" : "undiagnosed_unselected";
  }
  icon->setPixmap(QPixmap(QString(":img/%1_%2.png").arg(set, picture)));
}

void DiagnosticToolsWindow::SetLanguage(const QString& code) {
  if (code == language) return;
  const bool chinese = code == "zh_CN";
  for (QLabel* title : {ui->softwareTitle, ui->configTitle, ui->serverTitle}) {
    title->setStyleSheet(chinese ? QString() : "font-size: 14px; min-width: 136px");
  }
  for (QLabel* warn : {ui->softwareWarn, ui->configWarn, ui->serverWarn}) {
    warn->setStyleSheet(chinese ? QString() : "font-size: 12px;");
  }
  language = code;
  emit LanguageChanged(code);
}

bool DiagnosticToolsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
    for (const std::string& type : allTypes) {
      if (watched != typeWidgets[type].tabWidget) continue;
      KLOG_INFO("[DiagnosticToolsWindow] show diagnostic type: %s", type.c_str());
      EnsureTypeShow(type);
      return true;
    }
    KLOG_INFO("[DiagnosticToolsWindow] not found type of typeWidget: %s",
              watched->objectName().toStdString().c_str());
  }
  return FramelessDialog::eventFilter(watched, event);
}

void DiagnosticToolsWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange) {
    ui->retranslateUi(this);
    RefreshTypeWidgets();
    RefreshTitleLabel();
    adjustSize();
  }
  FramelessDialog::changeEvent(event);
}
