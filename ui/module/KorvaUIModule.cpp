#include "module/KorvaUIModule.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>
#include <cstring>
#include <exception>

#include "korva_agent_manager.pb.h"
#include "korva_settings_manager.pb.h"
#include "korva_ui.pb.h"
#include "log/LogUtils.h"
#include "korva/ui/utils/IMessageHandler.h"
#include "korva/ui/KorvaIpcDefs.h"
#include "model/LanguageSetting.h"
#include "model/PolicyConstants.h"
#include "model/PolicyModel.h"
#include "module/KorvaUIContext.h"
#include "module/KorvaUIMainWindow.h"
#include "common/LibraryOperation.h"
#include "config/InitialConfig.h"
#include "tray_message/TrayMessageQueue.h"
#include "platform/JsonText.h"
#include "ui_utils/LanguageUtil.h"
#include "ui_utils/UIPlatformUtil.h"
#include "ui_utils/WidgetUtil.h"

namespace korva::korva_ui {

namespace {

constexpr int32_t kUnsupported = 4;

}  // namespace

KorvaUIModule::~KorvaUIModule() {
  // The host stops the module before its last reference goes; this only
  // keeps a forgotten Stop from ending the process.
  OnStop();
}

int32_t KorvaUIModule::OnInit(const char* policy) {
  ParsePolicy(policy);
  return 0;
}

void KorvaUIModule::ParsePolicy(const char* policy) {
  module_list_.clear();
  settings_list_.clear();
  Json::Value root;
  if (policy == nullptr || !JsonText::Parse(policy, root)) {
    KLOG_ERROR("Failed to parse korva ui policy!");
    return;
  }
  try {
    if (root.isObject() && root.isMember("window_title")) {
      window_title_ = root["window_title"].asString();
    }
  } catch (const std::exception& e) {
    KLOG_ERROR("Failed to parse korva ui policy! Error: %s", e.what());
  }
  ParseModulesPolicy(root);
  ParseSettingsPolicy(root);
}

void KorvaUIModule::OnRun() {
  qt_thread_ = std::thread(&KorvaUIModule::UIMain, this);
  std::unique_lock<std::mutex> lock(ready_mutex_);
  ready_cond_.wait(lock, [this] { return is_ready_; });
}

void KorvaUIModule::OnStop() {
  {
    std::lock_guard<std::mutex> lock(app_mutex_);
    if (qt_app_) {
      KLOG_INFO("[KorvaUIModule] OnShutdown quit qtApp");
      // Queued to the GUI thread: a quit posted before exec() has started
      // still ends the loop once it runs.
      QMetaObject::invokeMethod(qt_app_.get(), &QCoreApplication::quit, Qt::QueuedConnection);
    }
  }
  if (qt_thread_.joinable()) qt_thread_.join();
}

void KorvaUIModule::UIMain() {
  if (!UIPlatformUtil::CheckUiEnvironment()) {
    KLOG_ERROR("[KorvaUIModule] no display for the user interface, it stays unavailable");
    ReportReady(false);
    return;
  }
  CreateApplication();
  WidgetUtil::LoadBrandLogo();
  WidgetUtil::LoadBrandTitle();
  InitTrayMessageQueue();
  CreateMainWindow();
  InitMessageHandlers();
  main_window_->SetApplicationContext(ui_context_);
  InitUIModules();
  ReportReady(true);
  QueryAgentConnectionStatus();
  QueryLanguageSetting();

  QApplication::exec();

  ReleaseModules();
  {
    std::lock_guard<std::mutex> lock(app_mutex_);
    qt_app_.reset();
  }
  KLOG_INFO("[KorvaUIModule] qtThread exit, post FRAMEWORK_CMD_PROCESS_EXIT");
  PostCommand("FRAMEWORK_CMD_PROCESS_EXIT", "");
}

void KorvaUIModule::CreateApplication() {
  // The look the windows were reviewed with, whatever fonts the desktop
  // prefers.
  UIPlatformUtil::UseFontConfiguration(InitialConfig::GetInstance()->GetInstallDir() +
                                       "/fonts/fonts.conf");
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
      Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  // One argument, the window title; the process's own command line is not
  // Qt's.
  arg0_.assign(window_title_.begin(), window_title_.end());
  arg0_.push_back('\0');
  argv_[0] = arg0_.data();
  argc_ = 1;
  auto app = std::make_shared<QApplication>(argc_, argv_);
  QGuiApplication::setQuitOnLastWindowClosed(false);
  std::lock_guard<std::mutex> lock(app_mutex_);
  qt_app_ = std::move(app);
}

void KorvaUIModule::CreateMainWindow() {
  main_window_ = std::make_shared<KorvaUIMainWindow>();
  main_window_->SetModuleCallback(KoObjectPtr<IKoModuleCallback>(host()), module_id());
}

void KorvaUIModule::InitMessageHandlers() {
  ui_context_ = std::make_shared<KorvaUIContext>();
  for (const std::shared_ptr<IMessageHandler>& handler : ui_context_->CreateMessageHandlers()) {
    handler->SetModuleCallback(module_id(), KoObjectPtr<IKoModuleCallback>(host()));
    for (const std::string& name : handler->MessageNames()) msg_handlers_[name] = handler;
  }
}

void KorvaUIModule::InitTrayMessageQueue() {
  tray_msg_queue_ = std::make_shared<TrayMessageQueue>();
  tray_msg_queue_->SetModuleCallback(KoObjectPtr<IKoModuleCallback>(host()), module_id());
}

void KorvaUIModule::ReleaseModules() {
  std::vector<UIModuleInstance> libraries = StopUIModules();
  // Part of every orderly stop: not a warning.
  KLOG_INFO("[KorvaUIModule] release mainWindow");
  main_window_.reset();
  // Qt 5 does not delete parentless widgets with the application; those
  // still alive would outlive it, with their references to the host.
  for (QWidget* widget : QApplication::topLevelWidgets()) delete widget;
  // The worker has ended: nothing emits to the queue any more.
  tray_msg_queue_.reset();
  // The plug-ins' widgets are gone with the windows; their code may go now.
  for (UIModuleInstance& plugin : libraries) LibraryOperation::CloseLibrary(plugin.library);
  retired_files_.clear();
}

void KorvaUIModule::ReportReady(bool available) {
  {
    std::lock_guard<std::mutex> lock(ready_mutex_);
    ui_available_ = available;
    is_ready_ = true;
  }
  ready_cond_.notify_all();
}

bool KorvaUIModule::PostCommand(const std::string& name, const std::string& data) {
  return PostUICommand(host(), module_id(), name, data);
}

void KorvaUIModule::QueryAgentConnectionStatus() {
  PostCommand("CORE_CMD_QUERY_AGENT_CONNECTION_STATUS", "");
}

void KorvaUIModule::QueryLanguageSetting() {
  PostCommand("CORE_CMD_QUERY_SETTING", language::kLanguageSettingKey);
}

KoObjectPtr<KoPayload> KorvaUIModule::HandleCommand(const char*,
                                                    KoObjectPtr<IKoPayload>& request) {
  KoObjectPtr<KoPayload> answer(KoPayload::Create());
  if (!answer) return answer;
  answer->SetData(request->GetMsgId(), nullptr, 0);
  answer->SetErrorCode(kUnsupported);
  return answer;
}

int32_t KorvaUIModule::HandleEvent(const char* target, KoObjectPtr<IKoPayload>& payload) {
  const char* name = payload->GetMsgId();
  if (!ui_available_) {
    if (!dropped_event_warned_) {
      KLOG_WARN("[KorvaUIModule] no user interface, event %s dropped", name);
      dropped_event_warned_ = true;
    } else {
      KLOG_DEBUG("[KorvaUIModule] no user interface, event %s dropped", name);
    }
    return 0;
  }
  const char* address = target != nullptr ? target : "";
  KLOG_INFO("Received events for korva: %s, with target %s", name, address);
  // A page plug-in's answer to the page-information query is the main
  // window's alone and is never forwarded.
  if (std::strcmp(name, "KORVA_UI_CMD_QUERY_MODULE_INFO") == 0) {
    HandleModuleInfoEvent(payload);
    return 0;
  }
  // An event addressed to a plug-in is that plug-in's alone, whatever its
  // name.
  const auto plugin = ui_modules_.find(address);
  if (plugin != ui_modules_.end()) {
    plugin->second.module->OnEvent(address, payload.Get());
    return 0;
  }
  KLOG_INFO("Received events for korva ui: %s, with target %s", name, address);
  return HandleKorvaUIEvents(payload);
}

int32_t KorvaUIModule::HandleKorvaUIEvents(KoObjectPtr<IKoPayload>& payload) {
  using Handler = int32_t (KorvaUIModule::*)(KoObjectPtr<IKoPayload>&);
  struct Row {
    const char* name;
    Handler handler;
  };
  static constexpr Row kRows[] = {
      {"CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", &KorvaUIModule::HandleConnectStatusEvt},
      // The agent manager answers the query with the status event above.
      {"CORE_CMD_QUERY_AGENT_CONNECTION_STATUS", &KorvaUIModule::IgnoreEvent},
      {"CORE_EVT_LAUNCH_MAIN_UI", &KorvaUIModule::HandleLaunchMainUIEvent},
      {"KORVA_UI_EVENT_QUERY_MODULE_ABOUT", &KorvaUIModule::HandleAboutInfoEvent},
      {"KORVA_UI_CMD_QUERY_MODULE_ABOUT_INFO", &KorvaUIModule::HandleModuleAboutInfoEvent},
      {"CORE_CMD_QUERY_SETTING", &KorvaUIModule::HandleSettingEvent},
      {"CORE_CMD_SET_SETTING", &KorvaUIModule::HandleSetSettingAnswer},
      {"CORE_CMD_SYNC_AGENT_LANGUAGE", &KorvaUIModule::HandleSyncLanguageEvent},
      {"KORVA_UI_EVENT_SWITCH_MODULE", &KorvaUIModule::HandleSwitchModuleEvent},
      {"KORVA_UI_SHOW_ALERT_INFO_EVENT", &KorvaUIModule::HandleShowAlertEvent},
      {"KORVA_UI_CMD_FILE_COLLECT", &KorvaUIModule::HandleFileCollectEvent},
      {"KORVA_UI_POLICY_EVENT", &KorvaUIModule::HandlePolicyEvent},
      {"KORVA_UI_EVENT_SINGLE_NET_DISPLAY_SYNC", &KorvaUIModule::HandleSingleNetDisplayEvent},
      {"KORVA_UI_CMD_CHANGE_MODULE_LANGUAGE", &KorvaUIModule::HandleChangeModuleLanguageEvent},
      {"KORVA_UI_EVENT_APP_LOGO_CHANGED", &KorvaUIModule::HandleAppLogoChangedEvent},
      {"KORVA_UI_EVENT_APP_TITLE_CHANGED", &KorvaUIModule::HandleAppTitleChangedEvent},
  };
  const char* name = payload->GetMsgId();
  // The names a message handler takes come before the table.
  const auto handler = msg_handlers_.find(name);
  if (handler != msg_handlers_.end()) {
    handler->second->HandleMessage(name, PayloadData(payload.Get()), payload->GetErrorCode());
    return 0;
  }
  for (const Row& row : kRows) {
    if (std::strcmp(name, row.name) == 0) return (this->*row.handler)(payload);
  }
  KLOG_WARN("Korva UI received unknown event %s", name);
  return 1;
}

int32_t KorvaUIModule::HandleSetSettingAnswer(KoObjectPtr<IKoPayload>& payload) {
  if (payload->GetErrorCode() != 0) {
    KLOG_WARN("[KorvaUIModule] the settings manager did not save a setting, error code %d",
              static_cast<int>(payload->GetErrorCode()));
  }
  return 0;
}

void KorvaUIModule::HandleModuleInfoEvent(KoObjectPtr<IKoPayload>& payload) {
  // What the parse left is used even when it failed part-way.
  KorvaUIPB::ModuleInfoResponse info;
  info.ParseFromString(PayloadData(payload.Get()));
  if (info.id().empty() || info.name().empty()) return;
  emit main_window_->OnSetWidgetInfo(QString::fromStdString(info.id()),
                                     QString::fromStdString(info.name()),
                                     QString::fromStdString(info.icon()));
}

int32_t KorvaUIModule::HandleConnectStatusEvt(KoObjectPtr<IKoPayload>& payload) {
  if (payload->GetErrorCode() != 0) return 1;
  AgentManagerPB::ConnectionStatusMsg message;
  if (!message.ParseFromString(PayloadData(payload.Get()))) return 1;
  KLOG_INFO("KorvaUIModule receive ui state:%d", static_cast<int>(message.status()));
  emit main_window_->OnConnectionStatusChange(static_cast<int>(message.status()),
                                              QString::fromStdString(message.username()));
  return 0;
}

int32_t KorvaUIModule::HandleLaunchMainUIEvent(KoObjectPtr<IKoPayload>& payload) {
  // Comes up where it was, not centred.
  emit main_window_->ActiveWindowSignal(false);
  SwitchToProductModule(PayloadData(payload.Get()));
  return 0;
}

int32_t KorvaUIModule::HandleAboutInfoEvent(KoObjectPtr<IKoPayload>&) {
  KLOG_INFO("Receive query about info event");
  for (auto& [id, plugin] : ui_modules_) {
    if (!plugin.isSettings) SendToPlugin(plugin, "KORVA_UI_CMD_QUERY_MODULE_ABOUT_INFO", "");
  }
  return 0;
}

int32_t KorvaUIModule::HandleShowAlertEvent(KoObjectPtr<IKoPayload>& payload) {
  KorvaUIPB::ModuleAlertMsg alert;
  if (!alert.ParseFromString(PayloadData(payload.Get()))) {
    KLOG_ERROR("[KorvaUIModule] parse alert event failed");
    return 0;
  }
  emit tray_msg_queue_->SendMsg(std::make_shared<TrayMsgModel>(alert));
  return 0;
}

int32_t KorvaUIModule::HandleModuleAboutInfoEvent(KoObjectPtr<IKoPayload>& payload) {
  KLOG_INFO("Receive module about info");
  KorvaUIPB::ModuleAboutInfoResponse response;
  if (!response.ParseFromString(PayloadData(payload.Get()))) {
    KLOG_ERROR("Parse about info failed");
    return 0;
  }
  QVector<QString> idList;
  QMap<QString, QPair<QString, QString>> infoMap;
  for (const auto& about : response.aboutinfos()) {
    const QString id = QString::fromStdString(about.id());
    idList.append(id);
    infoMap[id] = qMakePair(QString::fromStdString(about.name()),
                            QString::fromStdString(about.info()));
  }
  emit main_window_->OnReceiveAboutInfo(idList, infoMap);
  return 0;
}

int32_t KorvaUIModule::HandleSettingEvent(KoObjectPtr<IKoPayload>& payload) {
  KLOG_INFO("Receive query resp event");
  SettingsManagerPB::QuerySettingResponse response;
  if (!response.ParseFromString(PayloadData(payload.Get()))) {
    KLOG_ERROR("[KorvaUIModule] QuerySettingResponse parse error");
    return 0;
  }
  // Any other setting is not ours.
  if (response.settingid() == language::kLanguageSettingKey) {
    HandleQueryLanguageSettingEvent(response.value());
  } else if (response.settingid() == policy::kPolicySettingKey) {
    HandleQueryPolicySettingEvent(response.value());
  }
  return 0;
}

void KorvaUIModule::HandleQueryLanguageSettingEvent(const std::string& value) {
  std::string code;
  if (value.empty()) {
    KLOG_INFO("Language event info empty");
  } else {
    Json::Value stored;
    if (!JsonText::Parse(value, stored)) {
      KLOG_ERROR("System language parse failed: %d, %d", static_cast<int>(value.size()),
                 static_cast<int>(stored.size()));
      return;
    }
    // An array or an object holds no code: unusable like any other value.
    if (!stored.isArray() && !stored.isObject()) code = stored.asString();
  }
  if (!LanguageUtil::IsSupportedCode(QString::fromStdString(code))) {
    code = LanguageUtil::GetSystemLanguageCode().toStdString();
    SaveLanguageSetting(code);
  }
  const QString language = QString::fromStdString(code);
  emit main_window_->InstallTranslatorSignal(language);
  emit tray_msg_queue_->SetCurrentLanguage(language);
  ChangeModuleLanguage(code);
}

void KorvaUIModule::SaveLanguageSetting(const std::string& code) {
  SettingsManagerPB::SetSettingRequest request;
  request.set_path(language::kLanguageSettingKey);
  request.set_value(language::ToSettingValue(code));
  request.set_isstring(true);
  PostCommand("CORE_CMD_SET_SETTING", request.SerializeAsString());
}

int32_t KorvaUIModule::HandleFileCollectEvent(KoObjectPtr<IKoPayload>& payload) {
  // The error code is not looked at: the record says how it went.
  FileCollectInfo info;
  if (info.ParseFromJsonStr(PayloadData(payload.Get()))) {
    emit main_window_->CollectLogResultSignal(info);
  }
  return 0;
}

void KorvaUIModule::HandleQueryPolicySettingEvent(const std::string& value) {
  PolicyModel model;
  // The stored update is offered again without being stored again.
  if (model.ParseFromJsonStr(value)) emit main_window_->SetPolicyModelSignal(model, false);
}

int32_t KorvaUIModule::HandlePolicyEvent(KoObjectPtr<IKoPayload>& payload) {
  KLOG_INFO("[KorvaUIModule] HandlePolicyEvent");
  KorvaUIPB::PrivacyPolicyUpdate update;
  if (!update.ParseFromString(PayloadData(payload.Get()))) {
    KLOG_ERROR("[KorvaUIModule] parse policy event failed");
    return 0;
  }
  emit main_window_->SetPolicyModelSignal(PolicyModel(update), true);
  return 0;
}

int32_t KorvaUIModule::HandleSyncLanguageEvent(KoObjectPtr<IKoPayload>& payload) {
  KLOG_INFO("KorvaUIModule sync language event");
  KorvaUIPB::AgentLanguageSetting setting;
  if (!setting.ParseFromString(PayloadData(payload.Get()))) {
    KLOG_ERROR("Parse sync language info failed");
    return 0;
  }
  emit main_window_->SyncLanguageSignal(QString::fromStdString(setting.language()));
  return 0;
}

int32_t KorvaUIModule::HandleSingleNetDisplayEvent(KoObjectPtr<IKoPayload>& payload) {
  // The tray parses it.
  emit main_window_->SingleNetDisplayChanged(PayloadData(payload.Get()));
  return 0;
}

int32_t KorvaUIModule::HandleAppLogoChangedEvent(KoObjectPtr<IKoPayload>&) {
  emit main_window_->CloudAppIconChanged();
  return 0;
}

int32_t KorvaUIModule::HandleAppTitleChangedEvent(KoObjectPtr<IKoPayload>&) {
  emit main_window_->CloudAppTitleChanged();
  return 0;
}

}  // namespace korva::korva_ui
