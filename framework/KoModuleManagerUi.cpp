// The policy of the user-interface module in the ui process: its plug-in
// and settings records, gathered from the products.
#include <json/json.h>

#include <exception>
#include <memory>

#include "framework/KoModuleManager.h"
#include "framework/PolicyDocument.h"
#include "framework/PolicyManager.h"
#include "framework/PolicyParser.h"
#include "framework/ProductsManager.h"
#include "log/LogUtils.h"
#include "platform/JsonText.h"

namespace korva {

namespace {

constexpr char kPolicyFile[] = "policy.json";

// A record of a product's ui section as the ui module sees it: addressed
// below the ui module, its library in the product's folder.
ModuleInfo AsPlugin(ModuleInfo record, const std::string& ui_id, const std::string& folder,
                    const std::string& product_id) {
  record.id = ui_id + "." + record.id;
  record.location = folder + record.location;
  record.product = product_id;
  return record;
}

// An array with one {"id", "uuid", "location", "product", "policy"} object
// a record; null for no record.
Json::Value GenerateJsonForModules(const std::vector<ModuleInfo>& modules) {
  Json::Value list;
  for (const ModuleInfo& module : modules) {
    Json::Value entry;
    entry["id"] = module.id;
    entry["uuid"] = module.uuid;
    entry["location"] = module.location;
    entry["product"] = module.product;
    Json::Value policy;
    if (!JsonText::Parse(module.policy, policy)) {
      KLOG_ERROR("Failed to parse policy for module %s", module.id.c_str());
      policy = "";
    }
    entry["policy"] = policy;
    list.append(entry);
  }
  return list;
}

}  // namespace

void KoModuleManager::InflateKorvaUIModule(ModuleInfo& ui) {
  ui.id = process_id_ + "." + ui.id;

  std::vector<ModuleInfo> plugins;
  std::vector<ModuleInfo> settings;
  ProductsManager products(base_path_, /*only_enabled=*/false);
  for (const std::string& folder : products.GetProductFolders()) {
    // The folder entry already ends with a separator.
    const std::string path = folder + kPolicyFile;
    KLOG_INFO("Parsing product policy %s", path.c_str());
    PolicyManager manager(std::make_unique<PolicyParser>());
    if (!manager.LoadPolicyFile(path.c_str())) continue;
    const FrameworkPolicy& product = manager.GetPolicy();
    const std::string product_id = product.GetProduct().id;
    const ModuleInfo plugin = product.GetUI();
    if (!plugin.id.empty()) plugins.push_back(AsPlugin(plugin, ui.id, folder, product_id));
    const ModuleInfo setting = product.GetUISettings();
    if (!setting.id.empty()) settings.push_back(AsPlugin(setting, ui.id, folder, product_id));
  }
  ui.policy = AssembleKorvaUIPolicy(ui.policy, plugins, settings);
}

std::string KoModuleManager::AssembleKorvaUIPolicy(const std::string& ui_policy,
                                                   const std::vector<ModuleInfo>& plugins,
                                                   const std::vector<ModuleInfo>& settings) {
  Json::Value value;
  // Only an object (or null, which becomes one) can take the two members.
  if (!ReadPolicyDocument(ui_policy.c_str(), value)) {
    KLOG_WARN("Invalid korva ui policy!");
    value = Json::Value();
  }
  value["modules"] = GenerateJsonForModules(plugins);
  value["settings"] = GenerateJsonForModules(settings);
  return value.toStyledString();
}

}  // namespace korva
