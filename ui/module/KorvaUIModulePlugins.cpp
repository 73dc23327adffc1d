// The UI plug-in host of KorvaUIModule: plug-ins are libraries named by the
// UI policy, each exporting GetUIClassObject, which gives a module object
// and the widget shown as a page (`modules`) or a settings panel
// (`settings`).
//
// A plug-in runs inside the ui process of every user, so its library is
// loaded only when it carries the publisher's signature, and the verified
// file itself is what is loaded.
#include <json/json.h>

#include <QWidget>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>

#include "base/StringOperation.h"
#include "common/LibraryOperation.h"
#include "common/PESignVerifier.h"
#include "file/FileUtils.h"
#include "korva/ui/utils/IMessageHandler.h"
#include "korva_ui.pb.h"
#include "log/LogUtils.h"
#include "module/KorvaUIMainWindow.h"
#include "module/KorvaUIModule.h"

namespace korva::korva_ui {

namespace {

using GetUIClassObjectFn = IKoModule* (*)(const char* class_id, QWidget** widget);

constexpr const char* kQueryModuleInfo = "KORVA_UI_CMD_QUERY_MODULE_INFO";

// The entries of `key`; a member that cannot be read is logged with
// `error` and left empty, and the entry is kept.
void ParseEntries(const Json::Value& root, const char* key, const char* error,
                  std::vector<UIModuleConfig>& list) {
  if (!root.isObject() || !root.isMember(key)) return;
  const Json::Value& entries = root[key];
  if (entries.isNull()) return;
  if (!entries.isArray()) {
    KLOG_ERROR("%s", error);
    return;
  }
  for (Json::ArrayIndex index = 0; index < entries.size(); ++index) {
    const Json::Value& entry = entries[index];
    UIModuleConfig config;
    try {
      config.id = entry["id"].asString();
      config.uuid = entry["uuid"].asString();
      config.location = entry["location"].asString();
      config.policy = Json::StyledWriter().write(entry["policy"]);
      if (entry.isMember("product")) config.product = entry["product"].asString();
    } catch (const std::exception&) {
      KLOG_ERROR("%s", error);
    }
    list.push_back(std::move(config));
  }
}

// The library's own call may throw; it must not leave the GUI thread.
IKoModule* CallGetUIClassObject(GetUIClassObjectFn entry, const UIModuleConfig& config,
                                QWidget** widget) {
  try {
    return entry(config.uuid.c_str(), widget);
  } catch (...) {
    KLOG_ERROR("[KorvaUIModule] GetUIClassObject of %s threw", config.id.c_str());
    return nullptr;
  }
}

}  // namespace

void KorvaUIModule::ParseModulesPolicy(const Json::Value& root) {
  ParseEntries(root, "modules", "Failed to parse korva ui module policy!", module_list_);
}

void KorvaUIModule::ParseSettingsPolicy(const Json::Value& root) {
  ParseEntries(root, "settings", "Failed to parse korva settings ui module policy!",
               settings_list_);
}

bool KorvaUIModule::LoadUIModules(const std::vector<UIModuleConfig>& list, bool isSettings) {
  bool all = true;
  for (const UIModuleConfig& config : list) {
    KLOG_INFO("KorvaUI loading module %s", config.id.c_str());
    if (!LoadUIModule(config, isSettings)) all = false;
  }
  return all;
}

bool KorvaUIModule::LoadUIModule(const UIModuleConfig& config, bool isSettings) {
  auto file = std::make_shared<ScopedFd>();
  const std::u16string wide = StringOperation::Utf8ToWString(config.location);
  if (!PESignVerifier().Verify(wide.c_str(), file.get())) {
    std::error_code ignored;
    if (std::filesystem::exists(config.location, ignored)) {
      KLOG_ERROR("[KorvaUIModule] UI plug-in %s refused: %s carries no valid signature",
                 config.id.c_str(), config.location.c_str());
    }
    KLOG_ERROR("Failed to load %s from file %s", config.id.c_str(), config.location.c_str());
    return false;
  }
  HMODULE library = LibraryOperation::OpenLibrary("/proc/self/fd/" + std::to_string(file->get()));
  auto entry = library == nullptr ? nullptr
                                  : reinterpret_cast<GetUIClassObjectFn>(
                                        LibraryOperation::GetFuncAddress(library, "GetUIClassObject"));
  if (entry == nullptr) {
    if (library != nullptr) CloseFailedLibrary(library, std::move(file));
    KLOG_ERROR("Failed to load %s from file %s", config.id.c_str(), config.location.c_str());
    return false;
  }
  QWidget* widget = nullptr;
  KoObjectPtr<IKoModule> plugin(CallGetUIClassObject(entry, config, &widget));
  if (!plugin) {
    KLOG_ERROR("Failed to get class object %s from %s", config.uuid.c_str(), config.id.c_str());
    CloseFailedLibrary(library, std::move(file));
    return false;
  }
  plugin->Init(config.id.c_str(), config.policy.c_str(), host());
  UIModuleInstance& record = ui_modules_[config.id];
  // An id listed again replaces the earlier plug-in, which is released now;
  // its library stays loaded, like the others, until the windows are gone.
  if (record.module) {
    record.module = KoObjectPtr<IKoModule>();
    replaced_plugins_.push_back(std::move(record));
  }
  record = UIModuleInstance{plugin, widget, library, std::move(file),
                            FileUtils::GetDirOfPath(config.location), isSettings};
  return true;
}

void KorvaUIModule::CloseFailedLibrary(HMODULE library, std::shared_ptr<ScopedFd> file) {
  LibraryOperation::CloseLibrary(library);
  // A library that cannot be unloaded stays known to the loader by the
  // descriptor's name: a later library loaded through a reused descriptor
  // number would be taken for it. The number stays taken until the end.
  retired_files_.push_back(std::move(file));
}

void KorvaUIModule::InitUIModules() {
  LoadUIModules(module_list_, false);
  LoadUIModules(settings_list_, true);
  for (auto& [id, plugin] : ui_modules_) {
    plugin.module->Start();
    if (!plugin.isSettings) SendToPlugin(plugin, kQueryModuleInfo, "");
  }
  // An id listed twice is one plug-in: its widget is added once, where the
  // id is first listed.
  std::set<std::string> added;
  for (const UIModuleConfig& config : module_list_) {
    const auto found = ui_modules_.find(config.id);
    if (found == ui_modules_.end() || found->second.isSettings) continue;
    if (!added.insert(config.id).second) continue;
    main_window_->AddWidget(found->second.widget, config.id, found->second.folder);
  }
  for (const UIModuleConfig& config : settings_list_) {
    const auto found = ui_modules_.find(config.id);
    if (found == ui_modules_.end() || !found->second.isSettings) continue;
    if (!added.insert(config.id).second) continue;
    main_window_->AddSettingsWidget(found->second.widget, config.id);
  }
}

void KorvaUIModule::SendToPlugin(UIModuleInstance& plugin, const char* name,
                                 const std::string& data) {
  KoObjectPtr<KoPayload> payload = MakeUIPayload(name, data);
  if (payload) plugin.module->OnCommand(module_id().c_str(), payload.Get());
}

void KorvaUIModule::QueryModuleInfo() {
  for (auto& [id, plugin] : ui_modules_) {
    if (!plugin.isSettings) SendToPlugin(plugin, kQueryModuleInfo, "");
  }
}

void KorvaUIModule::ChangeModuleLanguage(const std::string& code) {
  KorvaUIPB::AgentLanguageSetting setting;
  setting.set_language(code);
  setting.set_changed(true);
  const std::string data = setting.SerializeAsString();
  for (auto& [id, plugin] : ui_modules_) {
    SendToPlugin(plugin, "KORVA_UI_CMD_CHANGE_MODULE_LANGUAGE", data);
  }
}

int32_t KorvaUIModule::HandleSwitchModuleEvent(KoObjectPtr<IKoPayload>& payload) {
  emit main_window_->SwitchToTargetSignal(QString::fromStdString(PayloadData(payload.Get())));
  return 0;
}

int32_t KorvaUIModule::HandleChangeModuleLanguageEvent(KoObjectPtr<IKoPayload>&) {
  // A plug-in took the new language: every page's name is asked again.
  QueryModuleInfo();
  return 0;
}

void KorvaUIModule::SwitchToProductModule(const std::string& product) {
  if (product.empty()) return;
  for (const UIModuleConfig& config : module_list_) {
    if (config.product == product) {
      emit main_window_->SwitchToTargetSignal(QString::fromStdString(config.id));
      return;
    }
  }
}

std::vector<UIModuleInstance> KorvaUIModule::StopUIModules() {
  for (auto& [id, plugin] : ui_modules_) plugin.module->Stop();
  // Every plug-in has been stopped before the first one is released.
  std::vector<UIModuleInstance> loaded;
  for (auto& [id, plugin] : ui_modules_) loaded.push_back(std::move(plugin));
  ui_modules_.clear();
  for (UIModuleInstance& plugin : loaded) plugin.module = KoObjectPtr<IKoModule>();
  for (UIModuleInstance& plugin : replaced_plugins_) loaded.push_back(std::move(plugin));
  replaced_plugins_.clear();
  return loaded;
}

}  // namespace korva::korva_ui
