// `make run`'s start of the staged framework (scripts/staged-run) with the
// AI-traffic module, as root: the root CA it has the certificate manager
// make is trusted only in the state folder, the machine's trust folders
// stay as they were, and the log says where the CA is and how a test
// client trusts it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/CertFixtures.h"
#include "support/FileFixtures.h"
#include "support/NetworkNamespace.h"
#include "support/PipedChild.h"
#include "support/ProgramRun.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/StagedFramework.h"
#include "support/TempDir.h"
#include "support/TestServerCert.h"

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

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The master stopped (SIGKILL from the trust updater, the last step of
// trusting the root CA it has just made), started again, and the package's
// clean-up run on its record as the removal runs it: the trust folder and
// the bundle the updater builds are as they were before the first start.
// When the CA first reached the trust folder its record was on disk.
TEST(StagedRunTrustTest, AMasterStoppedWhileTrustingItsRootCaLeavesNoTrustAfterRemoval) {
  KORVA_REQUIRE_ROOT("the proxy module on its default ports in a network namespace");
  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  const std::string trust = dir.Sub("trust");
  const std::string bundle = dir.Sub("bundle.pem");
  const std::string stop_here = dir.Sub("stop-here");
  const std::string record = dir.Sub("state") + "/settings/cert_settings.json";
  std::filesystem::create_directories(trust);
  const TestServerCert other("other.test");
  WriteFileBytes(trust + "/" + Sha1HexOfPem(other.pem) + ".crt", other.pem);
  WriteFileBytes(dir.Sub("updater.sh"),
                 "cat " + trust + "/*.crt > " + bundle + "\n" +
                 "if [ -e " + stop_here + " ]; then\n" +
                 "  rm " + stop_here + "\n" +
                 "  cp " + record + " " + dir.Sub("record-at-install") + "\n" +
                 "  kill -KILL $PPID\n" +
                 "fi\n");
  ScopedEnv folder_setting("KORVA_TRUST_ANCHOR_DIR", trust);
  ScopedEnv updater_setting("KORVA_TRUST_UPDATE_COMMAND", "/bin/sh " + dir.Sub("updater.sh"));
  ASSERT_EQ(RunProgram({"/bin/sh", dir.Sub("updater.sh")}).exit_code, 0);
  const std::vector<std::string> entries_before = FolderEntries(trust);
  const std::string bundle_before = ReadFileBytes(bundle);
  ASSERT_EQ(bundle_before, other.pem);
  WriteFileBytes(stop_here, "");

  ASSERT_TRUE(RunInNetworkNamespace([&] {
    StagedFramework stage(dir.Sub("stage"), true);
    {
      PipedChild master(stage.Command({"debug"}));
      ASSERT_TRUE(master.started());
      EXPECT_EQ(master.WaitForExit(), 128 + SIGKILL) << master.Output();
      // What the master had started holds its output open.
      for (pid_t pid : stage.Running()) kill(pid, SIGKILL);
    }
    ASSERT_FALSE(std::filesystem::exists(stop_here));
    const std::vector<std::string> trusted = FolderEntries(trust);
    ASSERT_EQ(trusted.size(), 2u);
    std::string ca;
    for (const std::string& entry : trusted) {
      if (entry != entries_before[0]) ca = entry.substr(0, entry.size() - 4);
    }
    EXPECT_NE(Lower(ReadFileBytes(dir.Sub("record-at-install"))).find(ca), std::string::npos)
        << ReadFileBytes(dir.Sub("record-at-install"));

    {
      PipedChild again(stage.Command({"debug"}));
      ASSERT_TRUE(again.started());
      EXPECT_NE(again.WaitForText("[CertManagerModule] root CA already exists, skip installation"),
                "")
          << again.Output();
      ASSERT_EQ(kill(again.pid(), SIGINT), 0);
      EXPECT_EQ(again.WaitForExit(), 0) << again.Output();
      for (pid_t pid : stage.Running()) kill(pid, SIGKILL);
    }
    EXPECT_EQ(FolderEntries(trust), trusted);
    const ProgramRun removal = RunProgram(stage.Command({"delete_user_cert", record}));
    EXPECT_EQ(removal.exit_code, 0) << removal.output;
  }));
  EXPECT_EQ(FolderEntries(trust), entries_before);
  EXPECT_EQ(ReadFileBytes(bundle), bundle_before);
}

}  // namespace
