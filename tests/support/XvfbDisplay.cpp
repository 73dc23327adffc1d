#include "support/XvfbDisplay.h"

#include <signal.h>

XvfbDisplay::XvfbDisplay() {
  // -displayfd picks a free display and prints its number on our pipe once
  // the server accepts connections. At 96 dpi Qt's high-DPI scaling keeps
  // factor 1, so a grab has the window's logical size in pixels.
  server_ = std::make_unique<RunningChild>(
      "/usr/bin/Xvfb",
      std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-dpi", "96",
                               "-nolisten", "tcp", "-noreset"});
  if (!server_->ready()) return;
  display_ = std::make_unique<ScopedEnv>("DISPLAY", ":" + server_->first_line());
  no_gl_ = std::make_unique<ScopedEnv>("QT_XCB_GL_INTEGRATION", "none");
}

XvfbDisplay::~XvfbDisplay() {
  no_gl_.reset();
  display_.reset();
  if (server_ && server_->pid() != 0 && !server_->Ended(0)) {
    kill(static_cast<pid_t>(server_->pid()), SIGTERM);
    server_->Ended();
  }
}

std::string XvfbDisplay::name() const { return ready() ? ":" + server_->first_line() : ""; }
