// `make demo` run the way CI runs it (--non-interactive), as root: every
// step of the chain shows what it should, and when it ends nothing it made
// is left: its namespaces, its cgroup, its processes, its temporary folder
// with the CA and trust files.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "support/PipedChild.h"
#include "support/RootOnly.h"
#include "support/TestCgroup.h"

namespace {

// The processes whose command line names something under `folder`.
int ProcessesUsing(const std::string& folder) {
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(folder) != std::string::npos) ++found;
  }
  return found;
}

TEST(ChainDemoTest, EveryStepShowsWhatItShouldAndNothingIsLeft) {
  KORVA_REQUIRE_ROOT("the demo's namespaces, cgroup and kernel hooks");
  PipedChild demo({KORVA_CHAIN_DEMO, "--non-interactive"}, SIGTERM);
  ASSERT_TRUE(demo.started());
  const int status = demo.WaitForExit();
  const std::string output = demo.WaitForEnd();
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("FAILED"), std::string::npos) << output;
  for (const char* step :
       {"ok:     the answer came through the proxy",
        "ok:     the dashboard shows the flow with its model and tokens",
        "ok:     without the token the dashboard answers 401",
        "ok:     allowed, with the agent's token upstream", "ok:     refused by the proxy",
        "ok:     the dashboard shows the refused call, marked refused",
        "ok:     answered by the LLM server itself", "ok:     no flow for it on the dashboard",
        "ok:     host.corp.test (whitelisted) is 10.9.9.9, from the VNIC server",
        "ok:     other.example is 192.0.2.1, from the outside server",
        "[demo] Every step showed what it should."}) {
    EXPECT_NE(output.find(step), std::string::npos) << step << "\n" << output;
  }

  // What it made is gone.
  const std::string id = std::to_string(demo.pid());
  for (const std::string& ns : {"korva-dmoa" + id, "korva-dmob" + id}) {
    EXPECT_FALSE(std::filesystem::exists("/run/netns/" + ns)) << ns;
  }
  EXPECT_FALSE(std::filesystem::exists(Cgroup2Mount() + "/korva-dmo-" + id));
  std::smatch folder;
  const std::regex trust("demo's own trust folder: (/tmp/[^/ \n]*)/");
  ASSERT_TRUE(std::regex_search(output, folder, trust)) << output;
  EXPECT_FALSE(std::filesystem::exists(folder[1].str())) << folder[1].str();
  EXPECT_EQ(ProcessesUsing(folder[1].str()), 0) << "a process of the demo still runs";
}

}  // namespace
