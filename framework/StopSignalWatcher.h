// How a process that the master started (a product's slave process, the ui
// process) takes the signals that stop processes on Linux.
//
// SIGTERM, which the master sends to the processes it launched when it
// stops and the system sends at shutdown, asks for the ordinary stop:
// `on_stop` runs on the watcher's thread. SIGINT is taken and ignored: Ctrl-C
// at a terminal reaches the whole foreground process group, and the master,
// which gets it too, stops its processes in order itself (KORVA_COMMAND_EXIT,
// then SIGTERM).
//
// While the watcher lives it owns both signals. Destruction joins its thread
// and leaves both ignored: the process is then ending in order, and a late
// SIGTERM (the master sends it right after KORVA_COMMAND_EXIT) must not cut
// that short. Programs the process starts get the default handling back.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/SignalPipe.h"

namespace korva {

class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::function<void()> on_stop);
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

  // False when the signals could not be taken over (logged); they are then
  // ignored.
  bool watching() const { return thread_.joinable(); }

 private:
  void Watch();

  std::function<void()> on_stop_;
  std::unique_ptr<SignalPipe> signals_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::thread thread_;
};

}  // namespace korva
