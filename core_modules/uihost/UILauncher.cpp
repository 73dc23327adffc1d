#include "uihost/UILauncher.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/StringOperation.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/ProcessInformation.h"
#include "security/CryptoUtils.h"
#include "security/account/AccountUtils.h"

namespace korva::uihost_module {

namespace {

constexpr char kUIRole[] = "ui";

unsigned long AsUlong(uint32_t value) { return static_cast<unsigned long>(value); }

std::u16string U16(const std::string& text) { return StringOperation::Utf8ToWString(text); }

}  // namespace

UILauncher::UILauncher(std::string ui_id, bool always_hash_user_id)
    : UILauncher(std::move(ui_id), always_hash_user_id, Options()) {}

UILauncher::UILauncher(std::string ui_id, bool always_hash_user_id, Options options)
    : ui_id_(std::move(ui_id)),
      always_hash_user_id_(always_hash_user_id),
      options_(std::move(options)),
      executable_(options_.executable.empty() ? FileUtils::GetModuleFilePath()
                                              : options_.executable) {}

UILauncher::~UILauncher() {
  // The owner stops the worker first; a running one here would end the
  // process in std::thread's destructor.
  Stop();
}

void UILauncher::Start() {
  KillOldUI(Sessions(), /*end_any_when_empty=*/true);
  if (worker_.joinable()) return;
  worker_ = std::thread(&UILauncher::WorkerThread, this);
}

void UILauncher::Stop() {
  if (!worker_.joinable()) return;
  stop_.exchange(true);
  sleeper_.Interrupt();
  worker_.join();
}

std::string UILauncher::GetUserId(const std::string& user_name) const {
  if (user_name.empty()) return "";
  const bool keeps_bytes =
      StringOperation::WStringToUtf8(StringOperation::Utf8ToWString(user_name)) == user_name;
  if (!always_hash_user_id_ && keeps_bytes && user_name.find('.') == std::string::npos) {
    return user_name;
  }
  return CryptoUtils::GetInstance()->GetBufferSha256Hex(
      reinterpret_cast<const unsigned char*>(user_name.data()), user_name.size());
}

std::vector<std::string> UILauncher::GetUIAddresses() {
  std::lock_guard<std::mutex> lock(table_mutex_);
  std::vector<std::string> addresses;
  for (const auto& [ui_proc_id, info] : table_) addresses.push_back(ui_proc_id + "." + ui_id_);
  return addresses;
}

void UILauncher::HandleProcessEvent(const std::string& client_id, bool connected) {
  const std::string prefix = kUIProcPrefix;
  if (!client_id.starts_with(prefix)) return;
  std::lock_guard<std::mutex> lock(table_mutex_);
  if (!connected) {
    // A ui process that went is replaced by the next pass, which comes at
    // once rather than after the interval (five minutes on the direct path).
    if (table_.erase(client_id) != 0) sleeper_.Interrupt();
    return;
  }
  UIProcessInfo& info = table_[client_id];
  info.status = UIProcessInfo::kConnected;
  early_exits_ = 0;
  if (info.username.empty()) info.username = client_id.substr(prefix.size());
  if (info.pid == 0) info.pid = FindUIProcess(client_id, /*prefix=*/false);
}

void UILauncher::OnSessionChanged() {
  std::lock_guard<std::mutex> lock(table_mutex_);
  // The next pass, at once, starts the new user's ui process.
  if (KillOldUI(Sessions(), /*end_any_when_empty=*/true)) sleeper_.Interrupt();
}

uint32_t UILauncher::GetUIProcId(const std::string& ui_proc_id) {
  return FindUIProcess(ui_proc_id, /*prefix=*/false);
}

std::map<std::string, UIProcessInfo> UILauncher::TableForTesting() {
  std::lock_guard<std::mutex> lock(table_mutex_);
  return table_;
}

void UILauncher::WorkerThread() {
  KLOG_INFO("UILauncher WorkerThread starts.");
  uint32_t interval_ms = options_.first_interval_ms;
  uint32_t wait_ms = interval_ms;
  for (;;) {
    if (stop_) {
      KLOG_INFO("UILauncher WorkerThread stopped.");
      return;
    }
    sleeper_.Sleep(wait_ms);
    // A wake-up counts once. Stop sets the flag before it interrupts, so the
    // flag read after this reset sees a stop whose interrupt it cleared.
    sleeper_.Reset();
    // A stop during the wait ends the worker without another pass.
    if (!stop_) wait_ms = RunPass(interval_ms);
  }
}

uint32_t UILauncher::RunPass(uint32_t& interval_ms) {
  const SessionProvider sessions = Sessions();
  if (!AccountUtils::HasActiveSession(sessions)) {
    interval_ms = options_.no_session_interval_ms;
    return interval_ms;
  }
  const std::string user_id = GetUserId(AccountUtils::GetCurrentUserName(sessions));
  const std::string ui_proc_id = kUIProcPrefix + user_id;

  std::lock_guard<std::mutex> lock(table_mutex_);
  const auto entry = table_.find(ui_proc_id);
  if (entry != table_.end() && entry->second.status == UIProcessInfo::kConnected) {
    return interval_ms;
  }

  // A ui process of another user does not stand for this user's: only this
  // user's own process counts as already running.
  if (!KillOldUI(sessions, /*end_any_when_empty=*/false)) {
    // Launched here and not yet connected: watched until it connects.
    if (entry != table_.end()) return WatchStartingUI(entry, interval_ms);
    const uint32_t running = FindUIProcess(ui_proc_id, /*prefix=*/false);
    if (running != 0) {
      KLOG_INFO("UI process is running no need to launch, process id %s, ui pid:%lu",
                ui_proc_id.c_str(), AsUlong(running));
      // Not one the table knows: most often the one that just disconnected,
      // still on its way out. Look again soon rather than after the full
      // interval, or the user would be left without a ui.
      return options_.recheck_interval_ms;
    }
  }
  KLOG_INFO("UI process not yet launched for process id %s, prepare to launch", ui_proc_id.c_str());
  uint32_t pid = 0;
  if (LaunchUI(sessions, user_id, ui_proc_id, interval_ms, pid) != 0) {
    KLOG_ERROR("Failed to launch Korva UI process!");
    return interval_ms;
  }
  KLOG_INFO("Korva UI process launched successfully, processID(%s) pid(%lu)", ui_proc_id.c_str(),
            AsUlong(pid));
  table_[ui_proc_id] = UIProcessInfo{UIProcessInfo::kLaunched, pid, user_id};
  starting_wait_ms_ = options_.recheck_interval_ms;
  return starting_wait_ms_;
}

uint32_t UILauncher::WatchStartingUI(std::map<std::string, UIProcessInfo>::iterator entry,
                                     uint32_t interval_ms) {
  const auto& [ui_proc_id, info] = *entry;
  if (RunsUIProcess(info.pid, ui_proc_id)) {
    KLOG_INFO("UI process is running no need to launch, process id %s, ui pid:%lu",
              ui_proc_id.c_str(), AsUlong(info.pid));
    // Looked at less often the longer it takes, up to the interval.
    starting_wait_ms_ = std::min(starting_wait_ms_ * 2, interval_ms);
    return starting_wait_ms_;
  }
  // It ended before it connected (its single-instance check failed, say):
  // started again soon, later after each such end in a row.
  KLOG_INFO("UI process %s (pid %lu) ended before it connected", ui_proc_id.c_str(),
            AsUlong(info.pid));
  table_.erase(entry);
  const uint32_t doublings = std::min<uint32_t>(early_exits_++, 16);
  return static_cast<uint32_t>(std::min<uint64_t>(
      static_cast<uint64_t>(options_.recheck_interval_ms) << doublings, interval_ms));
}

bool UILauncher::KillOldUI(const SessionProvider& sessions, bool end_any_when_empty) {
  const std::string user_id = GetUserId(AccountUtils::GetCurrentUserName(sessions));
  if (table_.empty()) {
    if (!end_any_when_empty) return false;
    const uint32_t pid = FindUIProcess(kUIProcPrefix, /*prefix=*/true);
    if (pid == 0) return false;
    KLOG_INFO("Session changed(%s), kill old UI(%lu).", user_id.c_str(), AsUlong(pid));
    EndProcess(pid);
    return true;
  }
  const auto& [ui_proc_id, info] = *table_.begin();
  KLOG_DEBUG("Running UI process info: status(%d), pid(%d), username(%s)", info.status,
             static_cast<int>(info.pid), info.username.c_str());
  if (info.username.empty() || user_id.empty() || info.username == user_id) return false;
  // The process of the entry compared, not merely the first ui process.
  const uint32_t pid = info.pid != 0 && RunsUIProcess(info.pid, ui_proc_id)
                           ? info.pid
                           : FindUIProcess(ui_proc_id, /*prefix=*/false);
  KLOG_INFO("Session changed(%s->%s), kill old UI(%lu).", info.username.c_str(), user_id.c_str(),
            AsUlong(pid));
  if (EndProcess(pid)) table_.clear();
  return true;
}

int UILauncher::LaunchUI(const SessionProvider& sessions, const std::string& user_id,
                         const std::string& ui_proc_id, uint32_t& interval_ms, uint32_t& pid) {
  const std::u16string program = U16(executable_);
  const std::string account = process_utils_.GetUserNameByPid(ProcessUtils::GetCurrentProcessId());
  if (user_id != account) {
    interval_ms = options_.as_user_interval_ms;
    const std::u16string cmdline =
        u"\"" + program + u"\" " + U16(kUIRole) + u" \"" + U16(ui_proc_id) + u"\"";
    return process_utils_.RunCmdLineAsUserWithPidReturned(program, cmdline, pid, 0,
                                                          /*verify=*/true, sessions);
  }
  interval_ms = options_.direct_interval_ms;
  const std::u16string args = U16(kUIRole) + u" \"" + U16(ui_proc_id) + u"\"";
  return process_utils_.RunCmdLineWithPidReturned(program, args, pid, /*hide_window=*/false, 0,
                                                  /*verify=*/true);
}

uint32_t UILauncher::FindUIProcess(const std::string& ui_proc_id, bool prefix) {
  std::vector<uint32_t> pids;
  process_utils_.GetProcessPidsByPath(executable_, pids, /*first_only=*/false);
  for (uint32_t pid : pids) {
    std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
    if (!process) continue;
    const std::optional<std::vector<std::string>> args = process->Arguments();
    if (!args || args->size() < 3 || (*args)[1] != kUIRole) continue;
    const std::string& id = (*args)[2];
    if (prefix ? !id.starts_with(ui_proc_id) : id != ui_proc_id) continue;
    KLOG_INFO("Find UI process pid=%lu, cmdline=%s.", AsUlong(pid),
              process_utils_.GetCmdlineByPid(pid).c_str());
    return pid;
  }
  return 0;
}

bool UILauncher::RunsUIProcess(uint32_t pid, const std::string& ui_proc_id) {
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(pid);
  if (!process) return false;
  const std::optional<std::string> image = process->ImagePath();
  const std::optional<std::vector<std::string>> args = process->Arguments();
  return image && *image == executable_ && args && args->size() >= 3 && (*args)[1] == kUIRole &&
         (*args)[2] == ui_proc_id;
}

bool UILauncher::EndProcess(uint32_t pid) {
  if (pid == 0) return true;
  std::string error;
  uint32_t target = pid;
  return process_utils_.KillProcess(target, executable_, error) == 0;
}

SessionProvider UILauncher::Sessions() const {
  return options_.sessions ? options_.sessions() : SessionProvider();
}

}  // namespace korva::uihost_module
