// A copy of the staged runnable tree (build/stage) in a test's own folder:
// korva_framework, the core library (and on request the AI-traffic module
// library with the layer-2 authorisation library it loads) and the example
// module library with their signatures, the publisher key, and the shipped policy.json and
// products/. Each test then
// has its own configuration, logs and IPC folder.
//
// Root CAs the processes place go into the stage's trust-anchors/ folder
// (tests/support/SandboxedTrust.h) unless the test chose a trust folder.
//
// The including target defines KORVA_STAGE_DIR. When the object goes, every
// process that still runs the copied executable is killed (a failed test
// may leave a master or its slave behind), so declare it after whatever
// reads the processes' output.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/FileFixtures.h"
#include "support/SandboxedTrust.h"

class StagedFramework {
 public:
  // `with_ai_traffic_module`: also the AI-traffic module library. Without
  // it the shipped policy's module "llmproxy" fails to load ("Unable to load
  // module llmproxy") and opens none of its default ports (9011-9021, 8081),
  // which tests outside a network namespace of their own would share.
  explicit StagedFramework(const std::string& folder, bool with_ai_traffic_module = false) {
    namespace fs = std::filesystem;
    const fs::path stage = KORVA_STAGE_DIR;
    fs::create_directories(folder);
    // As /proc names the executable of a process.
    folder_ = fs::canonical(folder);
    std::vector<std::string> files = {"korva_framework", "korva_framework.sig",
                                      "libkorva_core.so", "libkorva_core.so.sig", "policy.json"};
    if (with_ai_traffic_module) {
      files.insert(files.end(),
                   {"libkorva_llmproxy.so", "libkorva_llmproxy.so.sig", "libvexl2auth.so"});
    }
    for (const std::string& file : files) PlaceStagedFile(stage / file, folder_ / file);
    for (const char* tree : {"products", "trust"}) {
      fs::copy(stage / tree, folder_ / tree, fs::copy_options::recursive);
    }
    // The signature check refuses what group or others may change.
    TakeWriteBits(folder_);
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) TakeWriteBits(entry);
    trust_.emplace((folder_ / "trust-anchors").string());
  }
  ~StagedFramework() {
    for (pid_t pid : Running()) kill(pid, SIGKILL);
  }
  StagedFramework(const StagedFramework&) = delete;
  StagedFramework& operator=(const StagedFramework&) = delete;

  // The user interface too: libkorva_ui.so with the widget libraries it
  // needs, the fonts and the brand (etc/config.ini).
  void CopyUserInterface() const {
    namespace fs = std::filesystem;
    const fs::path stage = KORVA_STAGE_DIR;
    for (const auto& entry : fs::directory_iterator(stage)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("libkorva_ui.so") || name.starts_with("libKorva")) {
        PlaceStagedFile(entry.path(), folder_ / name);
        TakeWriteBits(folder_ / name);
      }
    }
    for (const char* tree : {"fonts", "etc"}) {
      fs::copy(stage / tree, folder_ / tree, fs::copy_options::recursive);
      TakeWriteBits(folder_ / tree);
      for (const auto& entry : fs::recursive_directory_iterator(folder_ / tree)) {
        TakeWriteBits(entry);
      }
    }
  }

  std::string Executable() const { return Path("korva_framework"); }
  std::string Path(const std::string& relative) const { return (folder_ / relative).string(); }
  // The argument vector of a run of the copied executable.
  std::vector<std::string> Command(const std::vector<std::string>& words) const {
    std::vector<std::string> argv{Executable()};
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
  }
  void Write(const std::string& relative, const std::string& content) const {
    WriteFileBytes(Path(relative), content);
  }

  // The processes that run the copied executable.
  std::vector<pid_t> Running() const {
    namespace fs = std::filesystem;
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code link_ec;
      if (fs::read_symlink(entry.path() / "exe", link_ec).string() == Executable()) {
        pids.push_back(static_cast<pid_t>(std::stol(name)));
      }
    }
    return pids;
  }

 private:
  static void TakeWriteBits(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }

  std::filesystem::path folder_;
  std::optional<SandboxedTrust> trust_;
};
