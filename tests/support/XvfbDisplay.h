// A private X server for tests that need real native windows: Xvfb on a
// free display number, with DISPLAY pointing at it while the object lives.
// Qt is kept from OpenGL on it (QT_XCB_GL_INTEGRATION=none): no test draws
// with GL, and Mesa's GLX driver, loaded for every window otherwise, keeps
// blocks until the process ends that LeakSanitizer reports and cannot
// trace back to a library to suppress. Make it before the QApplication.
#pragma once

#include <memory>
#include <string>

#include "support/RunningChild.h"
#include "support/ScopedEnv.h"

class XvfbDisplay {
 public:
  XvfbDisplay();
  // Ends the server (SIGTERM, so it removes its lock and socket files).
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ready() const { return display_ != nullptr; }
  // ":<number>"; empty when the server did not start.
  std::string name() const;

 private:
  std::unique_ptr<RunningChild> server_;
  std::unique_ptr<ScopedEnv> display_;
  std::unique_ptr<ScopedEnv> no_gl_;
};
