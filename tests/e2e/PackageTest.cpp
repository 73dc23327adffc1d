// The stage and the Debian package made of it (scripts/build-deb, `make package`):
// built here from the stage, checked with lintian, unpacked into a
// throwaway root with dpkg -x, and the installed framework run from there
// to its IPC server and its slave's connect, with nothing in any installed
// program or library pointing into the build or source tree.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/FileFixtures.h"
#include "support/JsonText.h"
#include "support/PipedChild.h"
#include "support/ProgramRun.h"
#include "support/SandboxedTrust.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool IsElf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  in.read(magic, sizeof(magic));
  return in && std::string(magic, 4) == "\x7f" "ELF";
}

// Checks with readelf -d every ELF file under `folder`: none names a folder
// of the build or the source tree, or a run path but its own folder.
// Returns how many there were.
size_t CheckRunPaths(const std::string& folder) {
  size_t elves = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || !IsElf(entry.path())) continue;
    ++elves;
    const ProgramRun dynamic = RunProgram({"readelf", "-d", entry.path().string()});
    EXPECT_EQ(dynamic.exit_code, 0) << dynamic.output;
    EXPECT_FALSE(Contains(dynamic.output, KORVA_BUILD_DIR)) << entry.path() << dynamic.output;
    EXPECT_FALSE(Contains(dynamic.output, KORVA_SOURCE_DIR)) << entry.path() << dynamic.output;
    for (const char* tag : {"(RUNPATH)", "(RPATH)"}) {
      const size_t at = dynamic.output.find(tag);
      if (at == std::string::npos) continue;
      const std::string line = dynamic.output.substr(at, dynamic.output.find('\n', at) - at);
      EXPECT_TRUE(Contains(line, "[$ORIGIN]")) << entry.path() << ": " << line;
    }
  }
  return elves;
}

// The stage itself, as the build leaves it.
TEST(StageTest, NoStagedProgramOrLibraryPointsIntoTheBuildTree) {
  EXPECT_GE(CheckRunPaths(KORVA_STAGE_DIR), 8u);
}

class PackageTest : public testing::Test {
 protected:
  void SetUp() override {
    const ProgramRun built = RunProgram({KORVA_BUILD_DEB, KORVA_STAGE_DIR, deb_, KORVA_SIGN_TOOL,
                                         KORVA_PUBLISHER_PRIVATE_KEY, "1.0.0"});
    ASSERT_EQ(built.exit_code, 0) << built.output;
  }

  void TearDown() override {
    // A master that a failed test left behind, and its slave.
    const std::string program = root_ + "/opt/korva/korva_framework";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      std::error_code link_error;
      if (fs::read_symlink(entry.path() / "exe", link_error).string() != program) continue;
      kill(static_cast<pid_t>(std::stol(entry.path().filename().string())), SIGKILL);
    }
  }

  TempDir dir_;
  const std::string deb_ = dir_.Sub("korva.deb");
  const std::string root_ = dir_.Sub("root");
  ScopedRuntimeFolders folders_{dir_.path()};
  // Whatever the installed framework places in the system trust stays here.
  SandboxedTrust trust_{dir_.Sub("trust")};
};

TEST_F(PackageTest, HasNoLintianErrorAndCarriesTheUnitsFoldersAndScripts) {
  const ProgramRun lint = RunProgram({"lintian", "--fail-on", "error", deb_});
  EXPECT_EQ(lint.exit_code, 0) << lint.output;
  EXPECT_FALSE(Contains(lint.output, "\nE: ") || lint.output.rfind("E: ", 0) == 0) << lint.output;

  const ProgramRun info = RunProgram({"dpkg-deb", "--info", deb_});
  ASSERT_EQ(info.exit_code, 0) << info.output;
  for (const char* part : {"Package: korva", "Depends: ", "libqt5widgets5", "fonts-wqy-microhei",
                           " postinst ", " prerm ", " postrm "}) {
    EXPECT_TRUE(Contains(info.output, part)) << part << "\n" << info.output;
  }
  const ProgramRun contents = RunProgram({"dpkg-deb", "--contents", deb_});
  ASSERT_EQ(contents.exit_code, 0) << contents.output;
  for (const char* part :
       {"root/root ", "./lib/systemd/system/vundoDrv.service",
        "./lib/systemd/system/KorvaFramework.service", "./usr/lib/tmpfiles.d/korva.conf",
        "./opt/korva/korva_framework", "./opt/korva/libkorva_ui.so.sig",
        "./opt/korva/libKorvaTitleBar.so.sig", "./opt/korva/etc/config.ini",
        "./opt/korva/fonts/fonts.conf", "./opt/korva/trust/publisher.pem"}) {
    EXPECT_TRUE(Contains(contents.output, part)) << part;
  }
  // Nothing a run of the stage left behind, nothing writable by others.
  for (const char* part : {"./opt/korva/logs/", "./opt/korva/ipc/", "rwxrwx", "rw-rw-"}) {
    EXPECT_FALSE(Contains(contents.output, part)) << part;
  }

  // The scripts: the group, the state and run folders, the service record
  // and the services on install; the root CA clean-up on removal; the
  // state folder on purge only.
  const ProgramRun control = RunProgram({"dpkg-deb", "--control", deb_, dir_.Sub("control")});
  ASSERT_EQ(control.exit_code, 0) << control.output;
  const std::string postinst = ReadFileBytes(dir_.Sub("control/postinst"));
  const std::string prerm = ReadFileBytes(dir_.Sub("control/prerm"));
  const std::string postrm = ReadFileBytes(dir_.Sub("control/postrm"));
  for (const char* part : {"groupadd --system korva", "/var/lib/korva", "korva_framework\" install",
                           "deb-systemd-invoke start vundoDrv.service KorvaFramework.service"}) {
    EXPECT_TRUE(Contains(postinst, part)) << part;
  }
  for (const char* part : {"deb-systemd-invoke stop", "delete_user_cert"}) {
    EXPECT_TRUE(Contains(prerm, part)) << part;
  }
  const size_t purge = postrm.find("purge)");
  ASSERT_NE(purge, std::string::npos);
  EXPECT_GT(postrm.find("/var/lib/korva"), purge);
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    EXPECT_EQ(RunProgram({"sh", "-n", dir_.Sub(std::string("control/") + script)}).exit_code, 0)
        << script;
  }
}

// The packaged units pass systemd's own check and keep their hardening: each
// one's exposure (systemd-analyze security, 0 to 10) stays at or below 4.5.
TEST_F(PackageTest, TheUnitsVerifyAndAreHardened) {
  const ProgramRun unpacked = RunProgram({"dpkg", "-x", deb_, root_});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.output;
  for (const char* name : {"KorvaFramework.service", "vundoDrv.service"}) {
    // The programs named where the throwaway root has them.
    std::string text = ReadFileBytes(root_ + "/lib/systemd/system/" + name);
    for (size_t at = text.find("/opt/korva/"); at != std::string::npos;
         at = text.find("/opt/korva/", at + root_.size() + 11)) {
      text.insert(at, root_);
    }
    const std::string unit = dir_.Sub(name);
    WriteFileBytes(unit, text);
    const ProgramRun verify = RunProgram({"systemd-analyze", "verify", unit});
    EXPECT_EQ(verify.exit_code, 0) << name << "\n" << verify.output;
    EXPECT_EQ(verify.output, "") << name;
    const ProgramRun security = RunProgram(
        {"systemd-analyze", "security", "--offline=yes", "--threshold=45", "--no-pager", unit});
    EXPECT_EQ(security.exit_code, 0) << name << "\n" << security.output;
    for (const char* setting : {"NoNewPrivileges=yes", "ProtectSystem=strict", "PrivateTmp=yes",
                                "CapabilityBoundingSet=", "RestrictAddressFamilies="}) {
      EXPECT_TRUE(Contains(text, setting)) << name << ": " << setting;
    }
  }
}

// Configuring the package again, as an upgrade does, keeps the service
// record the first configure made and reports no fault. The script runs on a
// throwaway root, in a mount namespace whose /etc is a copy: the group it
// adds goes nowhere.
TEST_F(PackageTest, ConfiguringAgainKeepsTheServiceRecordQuietly) {
  if (geteuid() != 0) GTEST_SKIP() << "the package's scripts run as root";
  const ProgramRun unpacked = RunProgram({"dpkg", "-x", deb_, root_});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.output;
  const ProgramRun control = RunProgram({"dpkg-deb", "--control", deb_, dir_.Sub("control")});
  ASSERT_EQ(control.exit_code, 0) << control.output;
  const std::string script =
      "set -e; mkdir -p \"$1\"; cp -a /etc/. \"$1\"; mount --bind \"$1\" /etc; "
      "DPKG_ROOT=\"$2\" sh \"$3\" configure ''; echo '-- configured again:'; "
      "DPKG_ROOT=\"$2\" sh \"$3\" configure 1.0.0";
  const ProgramRun run =
      RunProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                  dir_.Sub("etc"), root_, dir_.Sub("control/postinst")});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_TRUE(Contains(run.output, "-- configured again:")) << run.output;
  EXPECT_FALSE(Contains(run.output, "korva:")) << run.output;
  EXPECT_TRUE(fs::exists(root_ + "/var/lib/korva/services/korvaframework.service"));
}

TEST_F(PackageTest, TheInstalledFrameworkRunsWithoutTheBuildTree) {
  const ProgramRun unpacked = RunProgram({"dpkg", "-x", deb_, root_});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.output;
  const std::string korva = root_ + "/opt/korva";

  // No installed program or library names a folder of the build or the
  // source tree, or any run path but its own folder.
  EXPECT_GE(CheckRunPaths(korva), 8u);

  // The shipped configuration but the AI-traffic module, whose default ports
  // other tests share (its own tests run it).
  Json::Value policy = ParseJsonText(ReadFileBytes(korva + "/policy.json"));
  Json::Value modules(Json::arrayValue);
  for (const Json::Value& module : policy["modules"]) {
    if (module["id"] != "llmproxy") modules.append(module);
  }
  policy["modules"] = modules;
  WriteFileBytes(korva + "/policy.json", policy.toStyledString());

  PipedChild master({korva + "/korva_framework", "debug"});
  ASSERT_TRUE(master.started());
  ASSERT_NE(master.WaitForText("IPC Server listening on 127.0.0.1:"), "") << master.Output();
  ASSERT_NE(master.WaitForText("[responder] process example1 connected"), "") << master.Output();
  EXPECT_NE(master.WaitForText("\"" + korva + "/korva_framework\" process example example1"), "");
  ASSERT_EQ(kill(master.pid(), SIGINT), 0);
  EXPECT_EQ(master.WaitForExit(), 0) << master.Output();
}

}  // namespace
