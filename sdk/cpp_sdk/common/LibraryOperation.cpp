#include "common/LibraryOperation.h"

#include <dlfcn.h>

#include <string>

#include "log/LogUtils.h"
#include "platform/LastError.h"

namespace {

// Logs the loader's own explanation (missing file, missing dependency,
// undefined symbol), which no Windows error code carries.
void LogLoaderMessage(const char* call, const std::string& message) {
  if (!message.empty()) KLOG_ERROR("%s: %s", call, message.c_str());
}

// Taken at once: the log call could run the loader again on this thread.
std::string TakeLoaderMessage() {
  const char* message = dlerror();
  return message != nullptr ? message : "";
}

}  // namespace

HMODULE LibraryOperation::OpenLibrary(const std::string& path) {
  HMODULE module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::string detail = TakeLoaderMessage();
    SetLastError(ERROR_MOD_NOT_FOUND);
    KLOG_ERROR("Fail to load %s library, code %d...", path.c_str(),
               static_cast<int>(ERROR_MOD_NOT_FOUND));
    LogLoaderMessage("dlopen", detail);
  }
  return module;
}

void* LibraryOperation::GetFuncAddress(HMODULE module, const std::string& name) {
  // dlsym on a null handle would search the whole process instead of failing.
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    KLOG_ERROR("Fail to GetProcAddress function %s, code %d...", name.c_str(),
               static_cast<int>(ERROR_INVALID_HANDLE));
    return nullptr;
  }
  dlerror();
  void* address = dlsym(module, name.c_str());
  if (address == nullptr) {
    std::string detail = TakeLoaderMessage();
    SetLastError(ERROR_PROC_NOT_FOUND);
    KLOG_ERROR("Fail to GetProcAddress function %s, code %d...", name.c_str(),
               static_cast<int>(ERROR_PROC_NOT_FOUND));
    LogLoaderMessage("dlsym", detail);
  }
  return address;
}

bool LibraryOperation::CloseLibrary(HMODULE module) {
  return module != nullptr && dlclose(module) == 0;
}
