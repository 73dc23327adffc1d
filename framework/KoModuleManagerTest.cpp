#include "framework/KoModuleManager.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/KoModuleLoader.h"
#include "framework/PolicyParser.h"
#include "framework/ProductsManager.h"
#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using korva::FrameworkPolicy;
using korva::KoModuleManager;

constexpr const char* kLibrary = RecorderFolder::kLibrary;

struct Owner : korva::IpcClientReceiver {
  void ReceiveIpcMsg(KorvaIPCModule::IPCMsg&) override {}
};

// A framework folder in a temporary folder: its policy.json, the products
// and copies of the signed recorder library wherever modules load from.
class KoModuleManagerTest : public testing::Test {
 protected:
  std::string Module(const std::string& id, const std::string& uuid = "recorder",
                     const std::string& extra = "") const {
    return folder_.Module(id, uuid, extra);
  }
  void WritePolicy(const std::string& folder, const std::string& json) {
    folder_.WritePolicy(folder, json);
  }
  void AddProduct(const std::string& id, const std::string& json) { folder_.AddProduct(id, json); }

  // Makes and initialises a manager for the framework folder; `policy`
  // receives the manager's policy manager.
  std::unique_ptr<KoModuleManager> Make(const std::string& process_id, bool ui,
                                        korva::PolicyManager** policy = nullptr) {
    auto manager = std::make_unique<KoModuleManager>(dir_.path(), process_id, "", ui);
    auto policy_manager =
        std::make_unique<korva::PolicyManager>(std::make_unique<korva::PolicyParser>());
    if (policy != nullptr) *policy = policy_manager.get();
    init_result_ = manager->Init(owner_, std::move(policy_manager),
                                 std::make_unique<korva::KoModuleLoader>());
    return manager;
  }

  std::string journal() const { return folder_.journal(); }
  std::vector<std::string> Journal() const { return folder_.Journal(); }
  Json::Value PolicyOf(const std::string& id) const { return folder_.PolicyOf(id); }
  std::vector<std::string> Calls(const std::string& call) const { return folder_.Calls(call); }

  TempDir dir_;
  RecorderFolder folder_{dir_};
  ScopedEnv key_{"KORVA_PUBLISHER_KEY", KORVA_TEST_PUBLISHER_KEY};
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  bool init_result_ = false;
};

using Lines = std::vector<std::string>;

TEST_F(KoModuleManagerTest, TheMasterRunsItsOwnAndTheEnabledProductsModules) {
  WritePolicy(dir_.path(), "{\"modules\": [" + Module("b") + ", " + Module("a") + ", " +
                               Module("B") + ", " + Module("3.m") + ", " +
                               R"({"id": "u", "uuid": "recorder", "location": ")" + kLibrary +
                               R"(", "run_as_user": true}, )" + Module("f", "init-fails") +
                               ", " + Module("a") + "]}");
  AddProduct("p1", R"({"product": {"id": "p1"}, "modules": [)" + Module("pm", "recorder",
                                                                       R"(, "a": 1)") +
                       R"(], "routing": {"commands": [{"command": "C", "destination": "pm"}]}})");
  AddProduct("p2", R"({"product": {"id": "p2"}, "modules": [)" + Module("other") + "]}");
  WriteFileBytes(dir_.Sub("products/settings.json"), R"({"base": ["p1"]})");

  LogCapture log;
  korva::PolicyManager* policy = nullptr;
  auto manager = Make("", false, &policy);
  ASSERT_TRUE(init_result_) << log.Dump();
  korva::ProductsManager products(dir_.path(), true);
  ASSERT_TRUE(products.Init());
  manager->ApplyProductPolicies(products.GetProducts());

  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Skipping module 3.m for process ")) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Skipping module u for process  due to user/system "
                                      "context mismatch"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Unable to load module f"));
  EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "Skipping duplicated module ID a"));
  EXPECT_EQ(log.Count(KORVA_LOG_ERROR, "Unable to load module a"), 1u);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Module pm loaded successfully"));
  EXPECT_EQ(Calls("Init"), Lines({"b", "a", "B", "f", "pm"}));
  // The module whose Init failed was released at once and is never called.
  EXPECT_EQ(Calls("Release"), Lines({"f"}));

  // Product modules get the product's folder in their policy.
  const Json::Value product_policy = PolicyOf("pm");
  EXPECT_EQ(product_policy["a"].asInt(), 1);
  EXPECT_EQ(product_policy["product_path"].asString(), dir_.Sub("products/p1"));
  EXPECT_FALSE(PolicyOf("a").isMember("product_path"));
  EXPECT_EQ(policy->GetPolicy().GetCommandDestination("C"), "pm");

  ASSERT_TRUE(manager->Start());
  EXPECT_FALSE(manager->Start());
  EXPECT_EQ(Calls("Start"), Lines({"B", "a", "b", "pm"}));

  manager->Shutdown();
  const Lines order = {"B", "a", "b", "pm"};
  EXPECT_EQ(Calls("Stop"), order);
  EXPECT_EQ(Calls("Unload"), order);
  const Lines journal = Journal();
  EXPECT_LT(std::find(journal.begin(), journal.end(), "Stop pm"),
            std::find(journal.begin(), journal.end(), "Unload B"));

  // The objects go before the libraries that hold their code.
  manager.reset();
  EXPECT_EQ(Calls("Release"), Lines({"f", "B", "a", "b", "pm"}));
  const Lines after = Journal();
  auto last_release = std::find(after.rbegin(), after.rend(), "Release pm");
  auto first_unload = std::find(after.begin(), after.end(), "Library unloaded");
  ASSERT_NE(first_unload, after.end());
  EXPECT_LT(std::distance(after.begin(), last_release.base()) - 1,
            std::distance(after.begin(), first_unload));
}

TEST_F(KoModuleManagerTest, QueuedMessagesWaitForTheWorkerAndStopWithIt) {
  WritePolicy(dir_.path(), "{\"modules\": [" + Module("m") + "]}");
  auto manager = Make("", false);
  ASSERT_TRUE(init_result_);
  korva::KoObjectPtr<korva::KoPayload> before(korva::KoPayload::Create());
  before->SetText("before", nullptr);
  manager->PostEvent("m", before.Get());
  ASSERT_TRUE(manager->Start());
  korva::KoObjectPtr<korva::KoPayload> after(korva::KoPayload::Create());
  after->SetText("after", nullptr);
  manager->PostEvent("m", after.Get());
  ASSERT_TRUE(folder_.WaitForLine("OnEvent m m after - 0 -")) << folder_.Dump();
  manager->Shutdown();
  EXPECT_EQ(Calls("OnEvent"), Lines({"m m before - 0 -", "m m after - 0 -"}));
  EXPECT_EQ(Calls("Stop"), Lines({"m"}));
}

TEST_F(KoModuleManagerTest, AManagerThatNeverStartedNeitherStopsNorUnloads) {
  WritePolicy(dir_.path(), "{\"modules\": [" + Module("m") + "]}");
  auto manager = Make("", false);
  ASSERT_TRUE(init_result_);
  manager->Shutdown();
  manager.reset();
  EXPECT_EQ(Journal(), Lines({"Init m", "Release m", "Library unloaded"}));
}

TEST_F(KoModuleManagerTest, InitRefusesMissingPartsAndUnusableIds) {
  WritePolicy(dir_.path(), "{\"modules\": [" + Module("m") + "]}");
  auto parts = [] {
    return std::make_pair(
        std::make_unique<korva::PolicyManager>(std::make_unique<korva::PolicyParser>()),
        std::make_unique<korva::KoModuleLoader>());
  };
  {
    LogCapture log;
    KoModuleManager manager(dir_.path(), "", "", false);
    auto [policy, loader] = parts();
    EXPECT_FALSE(manager.Init(std::weak_ptr<Owner>(), std::move(policy), std::move(loader)));
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR, "KoModuleManager initialization failed"));
  }
  for (const auto& [process_id, product_id] :
       std::vector<std::pair<std::string, std::string>>{{"..", ""}, {"3", "a/b"}, {"a.b", "p"}}) {
    KoModuleManager manager(dir_.path(), process_id, product_id, false);
    auto [policy, loader] = parts();
    EXPECT_FALSE(manager.Init(owner_, std::move(policy), std::move(loader))) << process_id;
  }
  {
    LogCapture log;
    KoModuleManager manager(dir_.Sub("nowhere"), "", "", false);
    auto [policy, loader] = parts();
    EXPECT_FALSE(manager.Init(owner_, std::move(policy), std::move(loader)));
    EXPECT_TRUE(log.Has(KORVA_LOG_ERROR,
                        "Failed to parse policy file " + dir_.Sub("nowhere/policy.json")));
  }
  EXPECT_TRUE(Journal().empty());
}

TEST_F(KoModuleManagerTest, TheUiProcessRenamesItsModulesAndCollectsThePlugins) {
  const std::string user_module = R"({"id": "%", "uuid": "recorder", "location": ")" +
                                  std::string(kLibrary) + R"(", "run_as_user": true,
      "policy": {"journal": ")" + journal() + "\"}}";
  auto as_user = [&](const std::string& id) {
    std::string text = user_module;
    return text.replace(text.find('%'), 1, id);
  };
  WritePolicy(dir_.path(), R"({
    "ui": {"id": "ui", "uuid": "recorder", "location": ")" + std::string(kLibrary) + R"(",
           "policy": {"journal": ")" + journal() + R"(", "theme": "dark"}},
    "modules": [)" + as_user("n") + ", " + as_user("U.k") + ", " + as_user("Ux") + ", " +
                               Module("s") + "]}");
  WritePolicy(dir_.Sub("products/p1"), R"({"product": {"id": "p1"},
    "ui": {"id": "p", "uuid": "P", "location": "plugin.so", "policy": {"x": 1},
           "settings": {"id": "set", "uuid": "S", "location": "set.so"}}})");
  WritePolicy(dir_.Sub("products/p2"), R"({"product": {"id": "id-of-p2"},
    "ui": {"id": "q", "uuid": "Q", "location": "q.so"}})");
  std::filesystem::create_directories(dir_.Sub("products/p3"));
  WriteFileBytes(dir_.Sub("products/settings.json"), R"({"load_order": ["p2"]})");

  LogCapture log;
  korva::PolicyManager* policy = nullptr;
  auto manager = Make("U", true, &policy);
  ASSERT_TRUE(init_result_) << log.Dump();
  EXPECT_EQ(Calls("Init"), Lines({"U.n", "U.k", "U.ui"}));
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Skipping module Ux for process U")) << log.Dump();
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Skipping module s for process U due to user/system "
                                      "context mismatch"));

  // The ui module's own policy, with the products' plug-ins in folder order.
  const Json::Value ui = PolicyOf("U.ui");
  EXPECT_EQ(ui["theme"].asString(), "dark");
  const Json::Value& plugins = ui["modules"];
  ASSERT_EQ(plugins.size(), 2u) << ui.toStyledString();
  EXPECT_EQ(plugins[0]["id"].asString(), "U.ui.q");
  EXPECT_EQ(plugins[0]["uuid"].asString(), "Q");
  EXPECT_EQ(plugins[0]["location"].asString(), dir_.Sub("products/p2/q.so"));
  EXPECT_EQ(plugins[0]["product"].asString(), "id-of-p2");
  EXPECT_TRUE(plugins[0]["policy"].isNull());
  EXPECT_EQ(plugins[1]["id"].asString(), "U.ui.p");
  EXPECT_EQ(plugins[1]["policy"]["x"].asInt(), 1);
  const Json::Value& settings = ui["settings"];
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0]["id"].asString(), "U.ui.set");
  EXPECT_EQ(settings[0]["location"].asString(), dir_.Sub("products/p1/set.so"));
  EXPECT_EQ(settings[0]["product"].asString(), "p1");

  // Routes to modules that were renamed follow them; others stay.
  FrameworkPolicy routes;
  korva::RoutingTable table;
  table.commands = {{"C", "n"}, {"D", "k"}, {"E", "U.k"}};
  table.events = {{"EV", {"n", "master", "n"}}};
  routes.SetRoutingTable(table, false);
  manager->LoadRoutingTable(routes);
  const FrameworkPolicy& merged = policy->GetPolicy();
  EXPECT_EQ(merged.GetCommandDestination("C"), "U.n");
  EXPECT_EQ(merged.GetCommandDestination("D"), "k");
  EXPECT_EQ(merged.GetCommandDestination("E"), "U.k");
  EXPECT_EQ(merged.GetEventDestinations("EV"), Lines({"U.n", "master", "U.n"}));
}

TEST_F(KoModuleManagerTest, TheUiProcessAppliesItsOwnRoutingOnceAndRenamed) {
  WritePolicy(dir_.path(), R"({"modules": [{"id": "n", "uuid": "recorder", "location": ")" +
                               std::string(kLibrary) + R"(", "run_as_user": true}],
      "routing": {"commands": [{"command": "C", "destination": "n"}],
                  "events": [{"event": "EV", "destinations": ["n", "m"]}]}})");
  korva::PolicyManager* policy = nullptr;
  auto manager = Make("U", true, &policy);
  ASSERT_TRUE(init_result_);
  const FrameworkPolicy& routes = policy->GetPolicy();
  EXPECT_EQ(routes.GetCommandDestination("C"), "U.n");
  EXPECT_EQ(routes.GetEventDestinations("EV"), Lines({"U.n", "m"}));
}

TEST_F(KoModuleManagerTest, AUiProcessWithoutPluginsOrUiModule) {
  WritePolicy(dir_.path(), R"({"ui": {"id": "ui", "uuid": "recorder", "location": ")" +
                               std::string(kLibrary) + R"(", "policy": {"journal": ")" +
                               journal() + "\"}}}");
  auto manager = Make("U", true);
  ASSERT_TRUE(init_result_);
  const Json::Value ui = PolicyOf("U.ui");
  EXPECT_TRUE(ui.isMember("modules") && ui["modules"].isNull()) << ui.toStyledString();
  EXPECT_TRUE(ui.isMember("settings") && ui["settings"].isNull());
  manager.reset();

  WritePolicy(dir_.path(), "{\"modules\": [" + Module("m") + "]}");
  LogCapture log;
  manager = Make("U", true);
  EXPECT_TRUE(init_result_);
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "Unable to find korva ui module to load"));
}

TEST_F(KoModuleManagerTest, AProductModuleWithAPolicyThatIsNoObjectGetsOnlyTheProductPath) {
  WritePolicy(dir_.path(), "{}");
  AddProduct("p1", R"({"product": {"id": "p1"}, "modules": [{"id": "pm", "uuid": "recorder",
      "location": ")" + std::string(kLibrary) + R"(", "policy": [1, 2]}]})");
  auto manager = Make("", false);
  ASSERT_TRUE(init_result_);
  korva::ProductsManager products(dir_.path(), false);
  ASSERT_TRUE(products.Init());
  LogCapture log;
  manager->ApplyProductPolicies(products.GetProducts());
  EXPECT_TRUE(log.Has(KORVA_LOG_WARN, "Invalid module policy!")) << log.Dump();
  // The recorder cannot journal without its policy: it loaded all the same.
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Module pm loaded successfully"));
}

}  // namespace
