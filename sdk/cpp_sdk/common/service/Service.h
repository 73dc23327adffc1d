// The platform-neutral half of running the framework host as a service.
//
// A Service holds the service's name, the start and stop entry points of
// the host's work, an optional handler for user-session changes and a
// one-shot shutdown signal that any thread may raise and the thread running
// the service waits for. HandleCommandLine carries out the service command
// words ("install", "start", "stop", "delete", "enable", "disable" through
// IServiceManager; "debug" runs the service in the console). The one
// subclass, WinService, connects the object to the service manager.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace korva::sdk {

class Service {
 public:
  using EntryPoint = std::function<int32_t()>;
  using SessionChangeHandler = std::function<void()>;

  // The first call in the process makes the service object; every later
  // call makes nothing and returns an empty pointer.
  static std::unique_ptr<Service> Create(const std::string& name, const std::string& display_name);

  // Stops being the service a Ctrl+C reaches.
  virtual ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Runs the service under the service manager; blocks while it runs.
  virtual bool RunAsService(bool wait) = 0;
  // Runs the service in the console until Ctrl+C.
  virtual void RunInDebugMode();

  // `start` returns 0 once the host's work has started; the result of
  // `stop` is not used.
  void SetEntryPoints(EntryPoint start, EntryPoint stop);
  // With `filter` only the watched session events (WatchedSessionEvents)
  // reach the handler.
  void SetSessionChangeHandler(SessionChangeHandler handler, bool filter);

  // Raises the shutdown signal; it stays raised.
  void Shutdown();
  // Blocks until the shutdown signal has been raised.
  void WaitforShutdown();

  // Carries out the command word argv[1] (compared whole and
  // case-sensitively; later arguments are ignored). True when it was carried
  // out successfully; false otherwise, for an unknown word and when there is
  // no word.
  bool HandleCommandLine(int argc, const char* const argv[]);

  // The console control handler of a debug run: Ctrl+C prints
  // "Ctrl-C handled" and raises the shutdown signal of the service being
  // debugged; other events, and Ctrl+C once the debug run has ended, are
  // left to the system.
  static bool ConsoleCtrlHandler(uint32_t control_type);

 protected:
  Service(const std::string& name, const std::string& display_name);

  const std::string display_name_;
  const std::string name_;
  EntryPoint start_;
  EntryPoint stop_;
  SessionChangeHandler session_change_handler_;
  bool session_change_filter_ = true;

 private:
  std::mutex shutdown_mutex_;
  std::condition_variable shutdown_condition_;
  bool shutdown_ = false;
};

}  // namespace korva::sdk
