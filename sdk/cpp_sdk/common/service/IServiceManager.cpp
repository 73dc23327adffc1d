#include "common/service/IServiceManager.h"

#include <new>

#include "common/service/windows/WinServiceManager.h"

namespace korva::sdk {

std::unique_ptr<IServiceManager> IServiceManager::Create() {
  return std::unique_ptr<IServiceManager>(new (std::nothrow) WinServiceManager());
}

}  // namespace korva::sdk
