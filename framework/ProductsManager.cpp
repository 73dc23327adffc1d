#include "framework/ProductsManager.h"

#include <json/json.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "base/StringOperation.h"
#include "file/FileUtils.h"
#include "framework/PolicyManager.h"
#include "framework/PolicyParser.h"
#include "framework/SafeIdentifier.h"
#include "log/LogUtils.h"

namespace korva {

namespace {

constexpr char kProductsFolder[] = "products";
constexpr char kSettingsFile[] = "settings.json";
constexpr char kPolicyFile[] = "policy.json";
// How long a product process may take to end once asked to.
constexpr uint32_t kStopGraceMs = 3000;

// The elements of `list` as texts (a number becomes its decimal text). A
// scalar holds no elements; an object throws, as does an element that has
// no text form.
template <typename Add>
void ReadIdList(const Json::Value& list, Add add) {
  for (Json::ArrayIndex i = 0; i < list.size(); ++i) add(list[i].asString());
}

// The product id of a folder entry: its name, the trailing separator
// dropped.
std::string FolderProductId(const std::string& folder) {
  return FileUtils::GetFileNameOfPath(folder.substr(0, folder.size() - 1));
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

ProductsManager::ProductsManager(std::string framework_path, bool only_enabled)
    : ProductsManager(std::move(framework_path), only_enabled, FileUtils::GetModuleFilePath()) {}

ProductsManager::ProductsManager(std::string framework_path, bool only_enabled,
                                 std::string host_executable)
    : framework_path_(std::move(framework_path)),
      host_executable_(std::move(host_executable)),
      only_enabled_(only_enabled) {
  ParseProductSettings();
}

void ProductsManager::ParseProductSettings() {
  load_order_.clear();
  base_products_.clear();
  active_products_.clear();

  const std::string path = FileUtils::JoinPath(
      {framework_path_, kProductsFolder, kSettingsFile}, /*trailing=*/false, /*leading=*/false);
  const std::string content = FileUtils::ReadFromFile(path, false);
  if (content.empty()) return;

  Json::Value root;
  try {
    Json::Reader reader;
    if (!reader.parse(content.data(), content.data() + content.size(), root, true)) {
      KLOG_WARN("[ProductsManager] Parse product settings failed");
      return;
    }
  } catch (const std::exception&) {
    // The reader throws instead of failing when nesting exceeds its limit.
    KLOG_WARN("[ProductsManager] Parse product settings failed");
    return;
  }
  try {
    if (root.isMember("load_order")) {
      ReadIdList(root["load_order"], [this](std::string id) { load_order_.push_back(id); });
    }
    if (root.isMember("base")) {
      ReadIdList(root["base"], [this](std::string id) { base_products_.insert(id); });
    }
    if (root.isMember("active")) {
      ReadIdList(root["active"], [this](std::string id) { active_products_.insert(id); });
    }
  } catch (const std::exception& e) {
    KLOG_WARN("[ProductsManager] Parse product settings failed:%s", e.what());
  }
}

bool ProductsManager::IsProductEnabled(const std::string& product_id) const {
  return active_products_.count(product_id) != 0 || base_products_.count(product_id) != 0;
}

std::vector<std::string> ProductsManager::GetProductFolders(bool only_enabled) const {
  std::vector<std::string> listed;
  FileUtils().GetSubDirectories(
      FileUtils::JoinPath({framework_path_, kProductsFolder}, false, false), listed, 1);
  // The file system lists in no particular order; by name, the products
  // that `load_order` does not name come in the same order every time.
  std::sort(listed.begin(), listed.end());
  if (only_enabled) {
    std::erase_if(listed, [this](const std::string& folder) {
      return !IsProductEnabled(FolderProductId(folder));
    });
  }

  std::vector<std::string> ordered;
  for (const std::string& id : load_order_) {
    auto it = std::find_if(listed.begin(), listed.end(), [&id](const std::string& folder) {
      return FolderProductId(folder) == id;
    });
    if (it == listed.end()) continue;
    ordered.push_back(std::move(*it));
    listed.erase(it);
  }
  ordered.insert(ordered.end(), std::make_move_iterator(listed.begin()),
                 std::make_move_iterator(listed.end()));
  return ordered;
}

bool ProductsManager::Init() {
  PolicyManager manager(std::make_unique<PolicyParser>());
  for (const std::string& folder : GetProductFolders(false)) {
    // The folder entry already ends with a separator.
    const std::string path = folder + kPolicyFile;
    KLOG_INFO("Parsing product policy %s", path.c_str());
    if (!manager.LoadPolicyFile(path.c_str())) continue;
    const std::string id = manager.GetPolicy().GetProduct().id;
    if (!IsSafeIdentifier(id)) {
      KLOG_ERROR("[ProductsManager] Refusing product with unusable id(%s) from %s", id.c_str(),
                 path.c_str());
      continue;
    }
    products_.push_back(manager.GetPolicy());
  }
  return true;
}

std::vector<FrameworkPolicy> ProductsManager::GetProducts() const {
  if (!only_enabled_) return products_;
  std::vector<FrameworkPolicy> enabled;
  for (const FrameworkPolicy& product : products_) {
    if (IsProductEnabled(product.GetProduct().id)) enabled.push_back(product);
  }
  return enabled;
}

std::string ProductsManager::GetProductPath(const std::string& framework_path,
                                            const ProductInfo& product) {
  return framework_path + FileUtils::JoinPath({kProductsFolder, product.id}, false, true);
}

void ProductsManager::LaunchProcesses() {
  const std::vector<FrameworkPolicy> products = products_;
  KLOG_INFO("Launching %d products", static_cast<int>(products.size()));
  for (const FrameworkPolicy& product : products) {
    const std::string& id = product.GetProduct().id;
    if (only_enabled_ && !IsProductEnabled(id)) {
      KLOG_INFO("Skipping processes for inactive product %s", id.c_str());
      continue;
    }
    const std::vector<ProcessInfo> processes = product.GetProcesses();
    KLOG_INFO("Launching %d processes", static_cast<int>(processes.size()));
    for (const ProcessInfo& process : processes) LaunchProcess(product, process);
  }
}

void ProductsManager::LaunchProcess(const FrameworkPolicy& product, const ProcessInfo& process) {
  // The id becomes a command-line word of the new process and, there, its
  // own process id.
  if (!IsSafeIdentifier(process.id)) {
    KLOG_ERROR("[ProductsManager] Refusing process with unusable id(%s)", process.id.c_str());
    return;
  }
  const ProductInfo info = product.GetProduct();
  const std::string separator = FileUtils::GetPathSeparator();
  std::string executable;
  std::string arguments;
  if (process.location.empty()) {
    KLOG_INFO("Start korva slave process (%s)", process.id.c_str());
    executable = host_executable_;
    arguments = "process " + info.id + " " + process.id;
  } else {
    const std::string product_path = GetProductPath(framework_path_, info);
    executable = product_path + separator + process.location;
    arguments = Quoted(framework_path_ + separator + kPolicyFile) + " " +
                Quoted(product_path + separator + kPolicyFile) + " " + process.id;
  }
  KLOG_INFO("start process:%s", executable.c_str());

  uint32_t pid = 0;
  const int result = process_utils_.RunCmdLineWithPidReturned(
      StringOperation::Utf8ToWString(executable), StringOperation::Utf8ToWString(arguments), pid,
      /*verify=*/true, ExitNotice(info.id, process.id));
  // The process utilities have logged why a start failed.
  if (result != 0 || pid == 0) return;
  KLOG_INFO("Started process with pid %d successfully", static_cast<int>(pid));
  launched_processes_[pid] = executable;
}

ProcessUtils::ExitNotice ProductsManager::ExitNotice(const std::string& product_id,
                                                    const std::string& process_id) {
  // Holds nothing of the manager: the notice may come after it is gone. A
  // slave ends with 0 only when it was told to (the master's stop).
  return [product_id, process_id](uint32_t pid, uint32_t exit_code) {
    if (exit_code == 0) {
      KLOG_INFO("Process %s of product %s (pid %lu) exited with code %lu", process_id.c_str(),
                product_id.c_str(), static_cast<unsigned long>(pid),
                static_cast<unsigned long>(exit_code));
    } else {
      KLOG_ERROR("Process %s of product %s (pid %lu) exited with code %lu",
                 process_id.c_str(), product_id.c_str(), static_cast<unsigned long>(pid),
                 static_cast<unsigned long>(exit_code));
    }
  };
}

void ProductsManager::KillLaunchedProcesses() {
  for (const auto& [pid, path] : launched_processes_) {
    uint32_t target = pid;
    std::string error;
    process_utils_.StopProcess(target, path, kStopGraceMs, error);
  }
}

}  // namespace korva
