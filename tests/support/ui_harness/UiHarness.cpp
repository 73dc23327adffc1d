#include "support/ui_harness/UiHarness.h"

#include <QCoreApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <QApplication>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

#include "korva/sdk/KoPayload.h"
#include "korva_agent_manager.pb.h"

namespace {

constexpr const char* kProbe = "KORVA_UI_HARNESS_PROBE";

size_t CountProbes(const std::vector<RecordingHostCallback::Posted>& events) {
  return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const auto& event) {
    return event.msg_id == kProbe;
  }));
}

}  // namespace

void UiHarnessHost::PostCommand(const char* source, korva::IKoPayload* payload) {
  SettingsStoreHost::PostCommand(source, payload);
  if (payload == nullptr) return;
  const std::string name = payload->GetMsgId();
  if (name == "CORE_CMD_QUERY_SETTING") {
    const std::string path(payload->GetData(), payload->GetDataLength());
    SettingsManagerPB::QuerySettingResponse response;
    response.set_settingid(path);
    response.set_value(Value(path));
    Deliver(name, response.SerializeAsString());
  } else if (name == "CORE_CMD_QUERY_AGENT_CONNECTION_STATUS") {
    std::optional<std::pair<int, std::string>> status;
    {
      std::lock_guard<std::mutex> lock(peer_mutex_);
      status = agent_status_;
    }
    if (!status) return;
    Deliver(name, "");
    AgentManagerPB::ConnectionStatusMsg message;
    message.set_status(static_cast<AgentManagerPB::ConnectionStatus>(status->first));
    message.set_username(status->second);
    Deliver("CORE_EVT_AGENT_CONNECTION_STATUS_CHANGE", message.SerializeAsString());
  }
}

void UiHarnessHost::PostEvent(const char* target, korva::IKoPayload* payload) {
  SettingsStoreHost::PostEvent(target, payload);
  if (payload == nullptr || target == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(peer_mutex_);
    if (module_ == nullptr || module_id_ != target) return;
  }
  Deliver(payload->GetMsgId(),
          std::string(payload->GetData() != nullptr ? payload->GetData() : "",
                      payload->GetDataLength()),
          payload->GetErrorCode());
}

void UiHarnessHost::SetAgentStatus(int status, const std::string& user_name) {
  std::lock_guard<std::mutex> lock(peer_mutex_);
  agent_status_ = std::make_pair(status, user_name);
}

void UiHarnessHost::Attach(korva::IKoModule* module, const std::string& module_id) {
  std::lock_guard<std::mutex> lock(peer_mutex_);
  module_ = module;
  module_id_ = module_id;
}

void UiHarnessHost::Deliver(const std::string& name, const std::string& data, int32_t error_code) {
  std::lock_guard<std::mutex> lock(peer_mutex_);
  if (module_ == nullptr) return;
  korva::KoObjectPtr<korva::KoPayload> event(korva::KoPayload::Create());
  event->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
  event->SetErrorCode(error_code);
  module_->OnEvent(module_id_.c_str(), event.Get());
}

UiHarness::UiHarness() {
  setenv("FONTCONFIG_FILE", KORVA_UI_FONTCONFIG, 1);
  // The module turns high-DPI scaling on; at 96 dpi its factor is 1 on any
  // platform (offscreen assumes 100 dpi), so screenshots have the windows'
  // logical size.
  setenv("QT_FONT_DPI", "96", 1);
  host_.Set("System::language", "\"zh_CN\"");
  GetClassObjectFn get_class_object = LoadGetClassObject();
  if (get_class_object == nullptr) return;
  module_ = korva::KoObjectPtr<korva::IKoModule>(get_class_object(kClassId));
  host_.Attach(module_.Get(), kModuleId);
}

UiHarness::~UiHarness() {
  if (started_) Stop();
  host_.Attach(nullptr, "");
}

UiHarness::GetClassObjectFn UiHarness::LoadGetClassObject() {
  void* library = dlopen(KORVA_UI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<GetClassObjectFn>(dlsym(library, "GetClassObject"));
}

int32_t UiHarness::Init(const std::string& policy) {
  return module_->Init(kModuleId, policy.c_str(), &host_);
}

bool UiHarness::Start() {
  module_->Start();
  started_ = true;
  const size_t probes = CountProbes(host_.Events());
  InjectCommand(kProbe);
  return host_.WaitForEventsWhere(
      [probes](const auto& events) { return CountProbes(events) > probes; });
}

void UiHarness::Stop() {
  module_->Stop();
  started_ = false;
}

void UiHarness::InjectEvent(const std::string& name, const std::string& data, int32_t error_code,
                            const std::string& target) {
  korva::KoObjectPtr<korva::KoPayload> event(korva::KoPayload::Create());
  event->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
  event->SetErrorCode(error_code);
  module_->OnEvent(target.c_str(), event.Get());
}

void UiHarness::InjectCommand(const std::string& name, const std::string& uuid,
                              const std::string& source) {
  korva::KoObjectPtr<korva::KoPayload> request(korva::KoPayload::Create());
  request->SetText(name.c_str(), "", uuid.c_str());
  module_->OnCommand(source.c_str(), request.Get());
}

bool UiHarness::Settle() {
  const size_t probes = CountProbes(host_.Events());
  InjectCommand(kProbe);
  if (!host_.WaitForEventsWhere(
          [probes](const auto& events) { return CountProbes(events) > probes; })) {
    return false;
  }
  // Signals the worker emitted before answering are queued ahead of the
  // first call; the events their slots posted in turn, ahead of the second.
  if (QCoreApplication::instance() != nullptr) {
    RunOnGuiThread([] {});
    RunOnGuiThread([] {});
  }
  return true;
}

void UiHarness::RunOnGuiThread(const std::function<void()>& work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::BlockingQueuedConnection);
}

QWidget* UiHarness::TopLevel(const char* object_name) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == object_name && widget->isVisible()) return widget;
  }
  return nullptr;
}

std::vector<std::string> UiHarness::SaveScreenshots(const std::string& name) {
  std::vector<std::string> paths;
  RunOnGuiThread([&] {
    const QString folder = QStringLiteral(KORVA_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) continue;
      const QString path =
          folder + "/" + QString::fromStdString(name) + "_" + widget->objectName() + ".png";
      if (widget->grab().save(path, "PNG")) paths.push_back(path.toStdString());
    }
  });
  return paths;
}

size_t UiHarness::CountLogs(const std::string& text, int32_t level) const {
  size_t count = 0;
  for (const auto& line : host_.Logs()) {
    if (line.level == level && line.text.find(text) != std::string::npos) ++count;
  }
  return count;
}

size_t UiHarness::CountCommands(const std::string& name) const {
  size_t count = 0;
  for (const auto& command : host_.Commands()) count += command.msg_id == name ? 1 : 0;
  return count;
}
