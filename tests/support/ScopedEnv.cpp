#include "support/ScopedEnv.h"

#include <stdlib.h>
#include <sys/stat.h>

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
  if (const char* old = getenv(name_.c_str())) saved_ = old;
  setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

namespace {
std::string MadeDir(const std::string& path) {
  mkdir(path.c_str(), 0700);
  return path;
}
}  // namespace

ScopedRuntimeFolders::ScopedRuntimeFolders(const std::string& root)
    : state_("KORVA_STATE_DIR", MadeDir(root + "/state")),
      run_("KORVA_RUN_DIR", MadeDir(root + "/run")) {}
