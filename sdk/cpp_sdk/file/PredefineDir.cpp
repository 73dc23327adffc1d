#include "file/PredefineDir.h"

#include <string_view>

#include "file/SystemFolderProvider.h"

namespace {

constexpr std::string_view kSelfRootMacro = "%selfRoot%";
constexpr char kDumpFormat[] = "[PredefineDir] %s --> %s";

// The table order decides which macro wins when a path holds several.
enum MacroIndex : size_t {
  kWinRoot,
  kAppData,
  kUser,
  kAllUsers,
  kProgramData,
  kProgramFiles,
  kProgramFilesX86,
  kWindows,
  kSys,
  kSysX86,
  kTemp,
  kLocalAppData,
};

constexpr std::string_view kMacros[] = {
    "%winroot%",
    "%appdata%",
    "%user%",
    "%allusers%",
    "%programdata%",
    "%programfiles%",
    "%programfilesx86%",
    "%windows%",
    "%sys%",
    "%sysx86%",
    "%temp%",
    "%localappdata%",
};

}  // namespace

PredefineDir* PredefineDir::GetInstance() {
  static PredefineDir* const instance = new PredefineDir();
  return instance;
}

PredefineDir::PredefineDir() : PredefineDir(std::make_shared<SystemFolderProvider>()) {}

PredefineDir::PredefineDir(std::shared_ptr<IFolderProvider> provider)
    : provider_(std::move(provider)) {
  static_assert(std::size(kMacros) == kMacroCount);
}

void PredefineDir::Init(const std::string& root) {
  std::lock_guard<std::mutex> lock(mutex_);
  self_root_ = root;
  ResolveLocked();
}

void PredefineDir::Resolve() {
  std::lock_guard<std::mutex> lock(mutex_);
  ResolveLocked();
}

bool PredefineDir::ResolveLocked() {
  if (resolved_) return true;
  if (!ResolveMachineDirs()) return false;
  // Without an active session, or when its user cannot be looked up, the
  // folders are those of the account the process runs as.
  UserFolders user;
  const uint32_t session_id = provider_->GetActiveSessionId();
  if ((session_id == 0 || !provider_->GetSessionUserFolders(session_id, user)) &&
      !provider_->GetProcessUserFolders(user)) {
    return false;
  }
  ResolveUserDirs(user);
  resolved_ = true;
  return true;
}

bool PredefineDir::ResolveMachineDirs() {
  const std::string program_root = provider_->ProgramRoot();
  if (program_root.empty()) return false;
  folders_[kProgramFiles] = program_root;
  folders_[kProgramData] = provider_->StateDir();
  return true;
}

void PredefineDir::ResolveUserDirs(const UserFolders& user) {
  folders_[kAppData] = user.config;
  folders_[kUser] = user.home;
  folders_[kTemp] = user.cache;
  folders_[kLocalAppData] = user.data;
}

bool PredefineDir::RefreshUserDirs() {
  const uint32_t session_id = provider_->GetActiveSessionId();
  if (session_id == 0) return false;
  UserFolders user;
  if (!provider_->GetSessionUserFolders(session_id, user)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  ResolveUserDirs(user);
  return true;
}

std::string PredefineDir::ExpandPath(const std::string& path) {
  const size_t pos = path.find(kSelfRootMacro);
  if (pos == std::string::npos) return ExpandMacro(path);
  std::lock_guard<std::mutex> lock(mutex_);
  if (self_root_.empty()) return path;
  return self_root_ + path.substr(pos + kSelfRootMacro.size());
}

std::string PredefineDir::ExpandMacro(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ResolveLocked()) return path;
  for (size_t i = 0; i < kMacroCount; ++i) {
    const size_t pos = path.find(kMacros[i]);
    if (pos == std::string::npos) continue;
    if (folders_[i].empty()) return path;
    return folders_[i] + path.substr(pos + kMacros[i].size());
  }
  return path;
}

void PredefineDir::Dump(const Printer& printer) {
  std::string self_root;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    self_root = self_root_;
  }
  printer(kDumpFormat, std::string(kSelfRootMacro).c_str(), self_root.c_str());
  for (const auto& [folder, macro] : GetMacroList()) {
    printer(kDumpFormat, macro.c_str(), folder.c_str());
  }
}

std::vector<std::pair<std::string, std::string>> PredefineDir::GetMacroList() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::pair<std::string, std::string>> list;
  for (size_t i = 0; i < kMacroCount; ++i) list.emplace_back(folders_[i], kMacros[i]);
  return list;
}
