// The system's shutdown (SIGTERM) reaches the core library's agent manager
// in the staged korva_framework: its session monitor publishes
// MACHINE_SHUT_DOWN, which a recorder module in the master receives before
// the modules are stopped.
#include <json/json.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/FileFixtures.h"
#include "support/JsonText.h"
#include "support/PipedChild.h"
#include "support/RecorderFolder.h"
#include "support/ScopedEnv.h"
#include "support/SignedFiles.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"

namespace {

size_t IndexOfPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return i;
  }
  return std::string::npos;
}

TEST(CoreAgentShutdownTest, ShutdownIsPublishedBeforeTheModulesStop) {
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  RecorderFolder recorders(dir);
  StagedFramework stage(dir.Sub("stage"));
  CopySignedFile(KORVA_TEST_RECORDER_MODULE, stage.Path(RecorderFolder::kLibrary));

  // The shipped policy, with a recorder that receives the system events.
  Json::Value policy = ParseJsonText(ReadFileBytes(stage.Path("policy.json")));
  Json::Value watcher;
  watcher["id"] = "watcher";
  watcher["uuid"] = "recorder";
  watcher["location"] = RecorderFolder::kLibrary;
  watcher["policy"]["journal"] = recorders.journal();
  policy["modules"].append(watcher);
  for (Json::Value& route : policy["routing"]["events"]) {
    if (route["event"].asString() == "CORE_EVT_COMMON_SYSTEM_EVENTS") {
      route["destinations"].append("watcher");
    }
  }
  stage.Write("policy.json", policy.toStyledString());

  PipedChild master(stage.Command({"debug"}));
  ASSERT_TRUE(master.started());
  ASSERT_NE(master.WaitForText("[CommSystemEvent] Monitor thread starts."), "")
      << master.Output();
  ASSERT_TRUE(recorders.WaitForPrefix("Start watcher")) << recorders.Dump();
  ASSERT_EQ(kill(master.pid(), SIGTERM), 0);
  EXPECT_EQ(master.WaitForExit(), 0) << master.Output();

  const std::vector<std::string> journal = recorders.Journal();
  const size_t event =
      IndexOfPrefix(journal, "OnEvent watcher watcher CORE_EVT_COMMON_SYSTEM_EVENTS ");
  const size_t stop = IndexOfPrefix(journal, "Stop watcher");
  ASSERT_NE(event, std::string::npos) << recorders.Dump() << master.Output();
  ASSERT_NE(stop, std::string::npos) << recorders.Dump();
  EXPECT_LT(event, stop);
  EXPECT_NE(master.WaitForText("[CommSystemEvent][session] System begin to shut down."), "");
}

}  // namespace
