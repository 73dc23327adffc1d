#include "framework/ProductsManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/TempDir.h"

namespace {

using korva::FrameworkPolicy;
using korva::ProductsManager;

class ProductsManagerTest : public testing::Test {
 protected:
  void WriteSettings(const std::string& json) {
    std::filesystem::create_directories(dir_.Sub("products"));
    WriteFileBytes(dir_.Sub("products/settings.json"), json);
  }
  // A product folder `folder` whose policy names the product `id`.
  void AddProduct(const std::string& folder, const std::string& id,
                  const std::string& more = "") {
    std::filesystem::create_directories(dir_.Sub("products/" + folder));
    WriteFileBytes(dir_.Sub("products/" + folder + "/policy.json"),
                   R"({"product": {"id": ")" + id + "\"}" + more + "}");
  }
  std::string Folder(const std::string& name) const { return dir_.Sub("products/" + name) + "/"; }

  static std::vector<std::string> Ids(const std::vector<FrameworkPolicy>& products) {
    std::vector<std::string> ids;
    for (const FrameworkPolicy& product : products) ids.push_back(product.GetProduct().id);
    return ids;
  }

  TempDir dir_;
};

TEST_F(ProductsManagerTest, EitherListEnablesAProductAndIdsCompareExactly) {
  WriteSettings(R"({"base": ["a", 7], "active": ["b"], "load_order": "ignored scalar"})");
  ProductsManager manager(dir_.path(), true);
  for (const char* id : {"a", "7", "b"}) EXPECT_TRUE(manager.IsProductEnabled(id)) << id;
  for (const char* id : {"A", "c", ""}) EXPECT_FALSE(manager.IsProductEnabled(id)) << id;
}

TEST_F(ProductsManagerTest, BadSettingsEnableWhatWasReadBeforeTheFault) {
  struct Case {
    const char* content;
    const char* warning;
    std::vector<std::string> enabled;
  };
  const std::vector<Case> cases = {
      {"", nullptr, {}},
      {"{not json", "[ProductsManager] Parse product settings failed", {}},
      {R"({"base": ["a"], "active": {"b": "c"}})", "[ProductsManager] Parse product settings failed:",
       {"a"}},
      {R"(["a"])", "[ProductsManager] Parse product settings failed:", {}},
  };
  for (const Case& c : cases) {
    WriteSettings(c.content);
    LogCapture log;
    ProductsManager manager(dir_.path(), true);
    if (c.warning != nullptr) {
      EXPECT_TRUE(log.HasPrefix(KORVA_LOG_WARN, c.warning)) << log.Dump();
    }
    for (const char* id : {"a", "b", "c"}) {
      const bool expected = std::find(c.enabled.begin(), c.enabled.end(), id) != c.enabled.end();
      EXPECT_EQ(manager.IsProductEnabled(id), expected) << c.content << " " << id;
    }
  }
}

TEST_F(ProductsManagerTest, FoldersFollowTheLoadOrderThenTheirNames) {
  for (const char* name : {"d", "a", "c", "b"}) AddProduct(name, name);
  WriteFileBytes(dir_.Sub("products/not-a-folder"), "");
  WriteSettings(R"({"load_order": ["b", "missing", "A", "a", "b"], "base": ["a", "c"]})");
  ProductsManager manager(dir_.path(), true);
  EXPECT_EQ(manager.GetProductFolders(false),
            std::vector<std::string>({Folder("b"), Folder("a"), Folder("c"), Folder("d")}));
  EXPECT_EQ(manager.GetProductFolders(), std::vector<std::string>({Folder("a"), Folder("c")}));
  EXPECT_TRUE(ProductsManager(dir_.Sub("nowhere"), false).GetProductFolders().empty());
}

TEST_F(ProductsManagerTest, InitParsesEveryProductAndTheMasterKeepsTheEnabledOnes) {
  AddProduct("a", "a");
  AddProduct("b", "b");
  // A folder named otherwise than its product is filtered under the id.
  AddProduct("folder", "c");
  std::filesystem::create_directories(dir_.Sub("products/nopolicy"));
  AddProduct("dotted", "x.y");
  WriteSettings(R"({"load_order": ["b"], "active": ["c", "a"]})");

  LogCapture log;
  ProductsManager master(dir_.path(), true);
  ASSERT_TRUE(master.Init());
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Parsing product policy " + Folder("b") + "policy.json"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                      "Error loading from policy file " + Folder("nopolicy") + "policy.json"));
  EXPECT_TRUE(log.HasPrefix(KORVA_LOG_ERROR, "[ProductsManager] Refusing product with unusable "
                                             "id(x.y)"))
      << log.Dump();
  EXPECT_EQ(Ids(master.GetProducts()), std::vector<std::string>({"a", "c"}));

  ProductsManager ui(dir_.path(), false);
  ASSERT_TRUE(ui.Init());
  EXPECT_EQ(Ids(ui.GetProducts()), std::vector<std::string>({"b", "a", "c"}));
}

TEST_F(ProductsManagerTest, ProductPathIsBelowTheProductsFolder) {
  korva::ProductInfo product;
  product.id = "p1";
  EXPECT_EQ(ProductsManager::GetProductPath("/opt/korva", product), "/opt/korva/products/p1");
}

class ProductsLaunchTest : public ProductsManagerTest {
 protected:
  // Ends what a failed test left running, and only that: the executable is
  // checked, so an id that passed to another program is left alone.
  void TearDown() override {
    for (const auto& [pid, path] : launched_) {
      uint32_t target = pid;
      std::string error;
      ProcessUtils().KillProcess(target, path, error);
    }
  }

  // The arguments the process `pid` was started with, once it has written
  // them down.
  std::vector<std::string> ArgvOf(uint32_t pid) {
    const std::string path = dir_.Sub("argv/argv-" + std::to_string(pid));
    for (int i = 0; i < 600 && !std::filesystem::exists(path); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ReadLines(path);
  }

  // True once no process has the id `pid` (it ended and was reaped).
  static bool Gone(uint32_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 600 && std::filesystem::exists(proc); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return !std::filesystem::exists(proc);
  }

  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  ScopedEnv argv_dir_{"KORVA_TEST_ARGV_DIR", dir_.Sub("argv")};
  std::map<uint32_t, std::string> launched_;
};

TEST_F(ProductsLaunchTest, StartsTheEnabledProductsProcessesInBothForms) {
  std::filesystem::create_directories(dir_.Sub("argv"));
  AddProduct("p1", "p1", R"(, "processes": [{"id": "7"}, {"id": "8", "location": "bin/tool"},
                                           {"id": "bad.id"}, {"id": "9", "location": "absent"}])");
  AddProduct("p2", "p2", R"(, "processes": [{"id": "5"}])");
  CopySignedFile(KORVA_TEST_ARGV_RECORDER, dir_.Sub("products/p1/bin/tool"));
  WriteSettings(R"({"base": ["p1"]})");

  ProductsManager manager(dir_.path(), true, KORVA_TEST_ARGV_RECORDER);
  ASSERT_TRUE(manager.Init());
  LogCapture log;
  manager.LaunchProcesses();
  launched_ = manager.GetLaunchedProcesses();

  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Launching 2 products")) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Launching 4 processes"));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Start korva slave process (7)"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "[ProductsManager] Refusing process with unusable id(bad.id)"));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Skipping processes for inactive product p2"));

  ASSERT_EQ(launched_.size(), 2u) << log.Dump();
  const std::string tool = dir_.Sub("products/p1/bin/tool");
  std::vector<std::vector<std::string>> argvs;
  for (const auto& [pid, path] : launched_) {
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO,
                        "Started process with pid " + std::to_string(pid) + " successfully"));
    argvs.push_back(ArgvOf(pid));
    EXPECT_EQ(path, argvs.back().empty() ? "" : argvs.back()[0]);
  }
  const std::vector<std::string> slave = {KORVA_TEST_ARGV_RECORDER, "process", "p1", "7"};
  const std::vector<std::string> own = {tool, dir_.Sub("policy.json"),
                                        dir_.Sub("products/p1/policy.json"), "8"};
  EXPECT_TRUE((argvs == std::vector<std::vector<std::string>>{slave, own}) ||
              (argvs == std::vector<std::vector<std::string>>{own, slave}));

  // Both are asked to end, and they do so; nothing is left, not even the
  // entries of ended children.
  log.Clear();
  manager.KillLaunchedProcesses();
  for (const auto& [pid, path] : launched_) {
    const std::string pid_text = std::to_string(pid);
    EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "StopProcess,pid:" + pid_text)) << log.Dump();
    EXPECT_FALSE(log.Has(KORVA_LOG_INFO, "KillProcess,pid:" + pid_text)) << log.Dump();
    EXPECT_TRUE(Gone(pid)) << pid;
  }
  EXPECT_EQ(manager.GetLaunchedProcesses(), launched_);
}

}  // namespace
