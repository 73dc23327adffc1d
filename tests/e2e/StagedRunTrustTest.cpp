// `make run`'s start of the staged framework (scripts/staged-run) with the
// AI-traffic module, as root: the root CA it has the certificate manager
// make is trusted only in the state folder, the machine's trust folders
// stay as they were, and the log says where the CA is and how a test
// client trusts it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/CertFixtures.h"
#include "support/FileFixtures.h"
#include "support/NetworkNamespace.h"
#include "support/PipedChild.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"

namespace {

// Every path under the machine's trust folders.
std::vector<std::string> MachineTrustEntries() {
  std::vector<std::string> paths;
  for (const char* folder : {"/usr/local/share/ca-certificates", "/etc/ssl/certs"}) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
      paths.push_back(entry.path().string());
    }
  }
  return paths;
}

TEST(StagedRunTrustTest, TheRootCaIsTrustedOnlyInTheStateFolderAndTheLogSaysHow) {
  KORVA_REQUIRE_ROOT("the proxy module on its default ports in a network namespace");
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  const std::vector<std::string> before = MachineTrustEntries();

  ASSERT_TRUE(RunInNetworkNamespace([&] {
    // The stage goes first and takes the slave, which shares the output.
    std::unique_ptr<PipedChild> run;
    StagedFramework stage(dir.Sub("stage"), true);
    // Only the run's own settings choose the trust folder.
    ScopedEnv no_folder("KORVA_TRUST_ANCHOR_DIR", "");
    ScopedEnv no_updater("KORVA_TRUST_UPDATE_COMMAND", "");
    run = std::make_unique<PipedChild>(std::vector<std::string>{KORVA_STAGED_RUN, stage.Path(".")});
    PipedChild& master = *run;
    ASSERT_TRUE(master.started());
    const std::string marker = "[CertManagerModule] root CA \"";
    const std::string line = master.WaitForText(marker);
    ASSERT_NE(line, "") << master.Output();
    const size_t path_at = line.find(marker) + marker.size();
    const std::string path = line.substr(path_at, line.find('"', path_at) - path_at);
    const std::string anchors = dir.Sub("state") + "/trust-anchors";
    EXPECT_NE(line.find("\" is trusted only in " + anchors +
                        ", not by this machine; a test client trusts it with: curl --cacert \"" +
                        path + "\""),
              std::string::npos)
        << line;
    const std::string pem = ReadFileBytes(path);
    ASSERT_NE(pem, "") << path;
    EXPECT_EQ(FolderEntries(anchors), std::vector<std::string>{Sha1HexOfPem(pem) + ".crt"});
    ASSERT_EQ(kill(master.pid(), SIGINT), 0);
    EXPECT_EQ(master.WaitForExit(), 0) << master.Output();
  }));
  EXPECT_EQ(MachineTrustEntries(), before);
}

}  // namespace
