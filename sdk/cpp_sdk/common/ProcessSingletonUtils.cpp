#include "common/ProcessSingletonUtils.h"

#include "log/LogUtils.h"
#include "platform/LastError.h"

namespace korva::sdk {

ProcessSingletonUtils::ProcessSingletonUtils(const std::string& name,
                                             const std::string& /*unused*/,
                                             std::string /*file_mode*/)
    : singleton_name_("Global\\" + name) {}

ProcessSingletonUtils::~ProcessSingletonUtils() { ReleaseSingleton(); }

bool ProcessSingletonUtils::IsAlreadyRunning() {
  uint32_t status = mutex_.Acquire(singleton_name_);
  SetLastError(status);
  if (status == ERROR_ALREADY_EXISTS) {
    KLOG_ERROR("%s is already run", singleton_name_.c_str());
    return true;
  }
  if (status != ERROR_SUCCESS) {
    KLOG_ERROR("Create singleton failed, singleton: %s, error=%lu", singleton_name_.c_str(),
               static_cast<unsigned long>(status));
    return true;
  }
  KLOG_INFO("Create singleton success, singleton: %s", singleton_name_.c_str());
  return false;
}

bool ProcessSingletonUtils::ReleaseSingleton() {
  if (!mutex_.held()) return true;
  mutex_.Release();
  KLOG_INFO("Release process(%s) singleton success", singleton_name_.c_str());
  return true;
}

}  // namespace korva::sdk
