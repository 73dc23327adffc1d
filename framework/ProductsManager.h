// The products of the framework folder: each is a folder under "products"
// named by its id, with its own policy.json; "products/settings.json" gives
// the order in which they are taken (`load_order`) and enables them (`base`,
// `active`):
//
//   {"load_order": ["b", "a"], "base": ["a"], "active": ["b"]}
//
// The master keeps only the enabled products (`only_enabled`), hands their
// policies to its module manager, starts each one's `processes` and ends
// them again at stop; the ui role takes every product. Launched processes
// are reaped by the process utilities once they end, and their end is
// logged at once.
//
// A product whose id is not a safe identifier (framework/SafeIdentifier.h)
// is left out, and so is a process entry with such an id: both ids become
// folder names, command-line words and address parts.
//
// No lock and no thread: the owner calls it from one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/ProcessUtils.h"
#include "framework/FrameworkPolicy.h"

namespace korva {

class ProductsManager {
 public:
  // Reads the settings file; problems are logged, never fatal. Product
  // processes of the host's own kind start `host_executable` (the running
  // executable by default).
  ProductsManager(std::string framework_path, bool only_enabled);
  ProductsManager(std::string framework_path, bool only_enabled, std::string host_executable);

  // Parses the policy of every product folder, enabled or not, in the order
  // of GetProductFolders. Always true.
  bool Init();

  // (Re)reads `load_order`, `base` and `active` from the settings file.
  void ParseProductSettings();
  // The id is in `active` or `base` (compared exactly).
  bool IsProductEnabled(const std::string& product_id) const;

  // The product folders (full paths ending with a separator): first the
  // first folder of each id of `load_order`, then the others by name.
  // `only_enabled` drops folders whose name is not enabled.
  std::vector<std::string> GetProductFolders(bool only_enabled) const;
  std::vector<std::string> GetProductFolders() const { return GetProductFolders(only_enabled_); }

  // The parsed product policies in folder order; only the enabled ones when
  // the manager was made with `only_enabled`.
  std::vector<FrameworkPolicy> GetProducts() const;

  // <framework_path>/products/<product id>, without a trailing separator.
  static std::string GetProductPath(const std::string& framework_path,
                                    const ProductInfo& product);

  // Starts the `processes` of the products (of the enabled ones with
  // `only_enabled`) and records each started process by its id.
  void LaunchProcesses();

  // Ends every process LaunchProcesses started that still runs the
  // executable it was started from: asked first (SIGTERM), killed when it
  // has not ended after a grace period. A process that is gone, or whose id
  // now belongs to another program, is left alone. The records stay.
  void KillLaunchedProcesses();

  // Process id -> executable path of every process LaunchProcesses started.
  const std::map<uint32_t, std::string>& GetLaunchedProcesses() const {
    return launched_processes_;
  }

 private:
  // Starts one entry of `product`'s `processes` and records it.
  void LaunchProcess(const FrameworkPolicy& product, const ProcessInfo& process);
  // Logs the end of a launched process when it comes: an info line for
  // exit code 0 (it was told to end), else an error.
  static ProcessUtils::ExitNotice ExitNotice(const std::string& product_id,
                                             const std::string& process_id);

  const std::string framework_path_;
  const std::string host_executable_;
  std::vector<FrameworkPolicy> products_;
  ProcessUtils process_utils_;
  std::map<uint32_t, std::string> launched_processes_;
  std::vector<std::string> load_order_;
  std::set<std::string> base_products_;
  std::set<std::string> active_products_;
  const bool only_enabled_;
};

}  // namespace korva
