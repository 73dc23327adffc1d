// Keeps a ui process (the framework executable started as
// `<executable> ui korva_ui_<user id>`) running for the user of the active
// session, and keeps the table of ui processes that the UI host addresses.
//
// A worker thread looks at the sessions at intervals. When the active
// user's ui process is not connected, it ends the ui process of a previous
// user, and otherwise starts one for the active user: as that user in the
// session's environment, or directly when the host itself runs as that
// user, in both cases only after the executable's signature check. The
// table is filled from its own launches and from the master's process
// events.
//
// The user id of a name is the name itself when it is valid UTF-8 without
// a full stop (a full stop would split the ui address), else the
// lower-case hexadecimal SHA-256 of the name; always the digest with
// `always_hash_user_id`.
//
// Processes are matched by executable path and by their ui-process-id
// argument compared whole, so korva_ui_no never stands for korva_ui_nobody;
// only the search for any ui process tests the prefix "korva_ui_". Ending
// the ui process of a previous user ends that user's process: the recorded
// pid while it still runs this executable with that id, else the process
// carrying that id.
//
// Threads: the worker holds the table mutex for a whole pass (launch and
// signature check included); every public operation but Start and Stop
// takes the same mutex. Stop before destruction.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ProcessUtils.h"
#include "korva/sdk/InterruptibleSleeper.h"
#include "platform/SessionProvider.h"

namespace korva::uihost_module {

struct UIProcessInfo {
  static constexpr int32_t kLaunched = 1;
  static constexpr int32_t kConnected = 2;

  int32_t status = 0;
  uint32_t pid = 0;      // 0 when unknown
  std::string username;  // the user id part of the ui process id
};

class UILauncher {
 public:
  static constexpr char kUIProcPrefix[] = "korva_ui_";

  // The sessions to ask, made afresh for every question.
  using SessionSource = std::function<SessionProvider()>;

  struct Options {
    // The program started and looked for; empty: the running executable.
    std::string executable;
    // Empty: the system's sessions.
    SessionSource sessions;
    uint32_t first_interval_ms = 1000;
    uint32_t no_session_interval_ms = 5000;
    uint32_t as_user_interval_ms = 5000;
    uint32_t direct_interval_ms = 300000;
    // While a ui process of the user runs that the table does not know, the
    // first look at a launched one, and the first wait after one ended
    // before it connected.
    uint32_t recheck_interval_ms = 1000;
  };

  UILauncher(std::string ui_id, bool always_hash_user_id);
  UILauncher(std::string ui_id, bool always_hash_user_id, Options options);
  virtual ~UILauncher();
  UILauncher(const UILauncher&) = delete;
  UILauncher& operator=(const UILauncher&) = delete;

  // Ends any ui process of this executable still running (the table is
  // empty then), then starts the worker unless it runs.
  void Start();
  // Ends the worker and waits for it. Nothing happens when it does not
  // run; a later Start runs a worker that ends at once.
  void Stop();

  std::string GetUserId(const std::string& user_name) const;
  // "<ui process id>.<ui_id>" of every entry, in table order.
  std::vector<std::string> GetUIAddresses();
  // A connected client id starting with "korva_ui_" gets (or updates) its
  // entry with status 2; a disconnected one loses it, and the worker's next
  // pass starts at once. Others are ignored.
  void HandleProcessEvent(const std::string& client_id, bool connected);
  // The active user may have changed: ends the previous user's ui process,
  // or any ui process while the table is empty; after that the worker's
  // next pass starts at once.
  void OnSessionChanged();
  // The first process of the executable whose ui-process-id argument is
  // exactly `ui_proc_id`; 0 when none.
  uint32_t GetUIProcId(const std::string& ui_proc_id);

  std::map<std::string, UIProcessInfo> TableForTesting();

 private:
  void WorkerThread();
  // One pass; may change the interval. Returns the wait before the next
  // pass: the interval, or a short one while an unknown ui process of the
  // user runs.
  uint32_t RunPass(uint32_t& interval_ms);
  // The caller holds the table mutex. A launched ui process that still runs
  // is looked at again after a growing wait; one that ended before it
  // connected loses its entry, and the wait before the next launch grows
  // with each such end in a row. Returns the wait before the next pass.
  uint32_t WatchStartingUI(std::map<std::string, UIProcessInfo>::iterator entry,
                           uint32_t interval_ms);
  // The caller holds the table mutex (but for Start). True when it ended,
  // or tried to end, a ui process. With an empty table it ends the first
  // ui process found only when `end_any_when_empty`.
  bool KillOldUI(const SessionProvider& sessions, bool end_any_when_empty);
  // 0 on success, `pid` then the new process.
  int LaunchUI(const SessionProvider& sessions, const std::string& user_id,
               const std::string& ui_proc_id, uint32_t& interval_ms, uint32_t& pid);

  // The first process of the executable whose ui-process-id argument
  // matches; `prefix` tests only that it begins with it.
  uint32_t FindUIProcess(const std::string& ui_proc_id, bool prefix);
  bool RunsUIProcess(uint32_t pid, const std::string& ui_proc_id);
  // True when `pid` is 0, gone or no longer runs the executable, or ended.
  bool EndProcess(uint32_t pid);
  SessionProvider Sessions() const;

  std::thread worker_;
  std::atomic<bool> stop_{false};
  InterruptibleSleeper sleeper_;
  ProcessUtils process_utils_;
  std::map<std::string, UIProcessInfo> table_;
  const std::string ui_id_;
  std::mutex table_mutex_;
  // Under the table mutex: the watch of a launched ui process, and how many
  // ended before they connected since one last connected.
  uint32_t starting_wait_ms_ = 0;
  uint32_t early_exits_ = 0;
  const bool always_hash_user_id_;
  const Options options_;
  const std::string executable_;
};

}  // namespace korva::uihost_module
