#include "module/KorvaUIModule.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QWidget>
#include <cstring>
#include <exception>

#include "korva_agent_manager.pb.h"
#include "log/LogUtils.h"
#include "module/KorvaUIMainWindow.h"
#include "platform/JsonText.h"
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
  CreateMainWindow();
  ReportReady(true);
  QueryAgentConnectionStatus();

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

void KorvaUIModule::ReleaseModules() {
  KLOG_WARN("[KorvaUIModule] release mainWindow");
  main_window_.reset();
  // Qt 5 does not delete parentless widgets with the application; those
  // still alive would outlive it, with their references to the host.
  for (QWidget* widget : QApplication::topLevelWidgets()) delete widget;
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
  // Held from creation: a new payload's count is 0, and the host takes its
  // own reference when it accepts it.
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  if (!payload) {
    KLOG_ERROR("[IMessageHandler] unable to post command, create payload failed");
    return false;
  }
  if (host() == nullptr) {
    KLOG_ERROR("[IMessageHandler] unable to post command, callback is nullptr");
    return false;
  }
  payload->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
  host()->PostCommand(module_id().c_str(), payload.Get());
  return true;
}

void KorvaUIModule::QueryAgentConnectionStatus() {
  PostCommand("CORE_CMD_QUERY_AGENT_CONNECTION_STATUS", "");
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
  if (std::strcmp(name, "KORVA_UI_CMD_QUERY_MODULE_INFO") == 0) return 0;
  KLOG_INFO("Received events for korva ui: %s, with target %s", name, address);
  return HandleKorvaUIEvents(payload);
}

int32_t KorvaUIModule::HandleKorvaUIEvents(KoObjectPtr<IKoPayload>& payload) {
  using Handler = int32_t (KorvaUIModule::*)(KoObjectPtr<IKoPayload>&);
  struct Row {
    const char* name;
    // Null: the event is known and taken, but its receiver (main window,
    // tray, plug-ins) is not part of the module yet.
    Handler handler;
  };
  static constexpr Row kRows[] = {
      {"CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", &KorvaUIModule::HandleConnectStatusEvt},
      // The agent manager answers the query with the status event above.
      {"CORE_CMD_QUERY_AGENT_CONNECTION_STATUS", &KorvaUIModule::IgnoreEvent},
      {"CORE_EVT_LAUNCH_MAIN_UI", nullptr},
      {"KORVA_UI_EVENT_QUERY_MODULE_ABOUT", nullptr},
      {"KORVA_UI_CMD_QUERY_MODULE_ABOUT_INFO", nullptr},
      {"CORE_CMD_QUERY_SETTING", nullptr},
      {"CORE_CMD_SYNC_AGENT_LANGUAGE", nullptr},
      {"KORVA_UI_EVENT_SWITCH_MODULE", nullptr},
      {"KORVA_UI_SHOW_ALERT_INFO_EVENT", nullptr},
      {"KORVA_UI_CMD_FILE_COLLECT", nullptr},
      {"KORVA_UI_POLICY_EVENT", nullptr},
      {"KORVA_UI_EVENT_SINGLE_NET_DISPLAY_SYNC", nullptr},
      {"KORVA_UI_CMD_CHANGE_MODULE_LANGUAGE", nullptr},
      {"KORVA_UI_EVENT_APP_LOGO_CHANGED", nullptr},
      {"KORVA_UI_EVENT_APP_TITLE_CHANGED", nullptr},
  };
  const char* name = payload->GetMsgId();
  for (const Row& row : kRows) {
    if (std::strcmp(name, row.name) != 0) continue;
    if (row.handler == nullptr) {
      KLOG_DEBUG("[KorvaUIModule] event %s has no receiver yet", name);
      return 0;
    }
    return (this->*row.handler)(payload);
  }
  KLOG_WARN("Korva UI received unknown event %s", name);
  return 1;
}

int32_t KorvaUIModule::HandleConnectStatusEvt(KoObjectPtr<IKoPayload>& payload) {
  if (payload->GetErrorCode() != 0) return 1;
  AgentManagerPB::ConnectionStatusMsg message;
  if (!message.ParseFromString(PayloadData(payload.Get()))) return 1;
  KLOG_INFO("KorvaUIModule receive ui state:%d", static_cast<int>(message.status()));
  return 0;
}

}  // namespace korva::korva_ui
