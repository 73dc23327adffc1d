#include "framework/KoModuleLoader.h"

#include "base/StringOperation.h"
#include "common/LibraryOperation.h"
#include "common/PESignVerifier.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"

namespace korva {

namespace {

// The call into the library is the one place where a foreign exception may
// arrive; it must not leave the loader.
IKoModule* CallGetClassObject(IKoModule* (*entry)(const char*), const ModuleInfo& module) {
  try {
    return entry(module.uuid.c_str());
  } catch (...) {
    KLOG_ERROR("Caught exception while getting class object from %s", module.id.c_str());
    return nullptr;
  }
}

}  // namespace

KoModuleLoader::~KoModuleLoader() {
  for (const auto& [id, library] : libraries_) {
    KLOG_INFO("Close library for module %s", id.c_str());
    LibraryOperation::CloseLibrary(library);
  }
}

KoObjectPtr<IKoModule> KoModuleLoader::LoadModule(const std::string& base_path,
                                                   const ModuleInfo& module) {
  if (libraries_.count(module.id) != 0) {
    KLOG_ERROR("Skipping duplicated module ID %s", module.id.c_str());
    return {};
  }
  const std::string path = base_path + FileUtils::GetPathSeparator() + module.location;
  if (!VerifySignature(path)) return {};

  HMODULE library = nullptr;
  GetClassObjectFn entry = nullptr;
  if (!GetKoModuleClassObject(path, library, entry)) return {};

  KoObjectPtr<IKoModule> object(CallGetClassObject(entry, module));
  if (!object) {
    KLOG_ERROR("Unable to get class object from %s", path.c_str());
    LibraryOperation::CloseLibrary(library);
    return {};
  }
  libraries_[module.id] = library;
  return object;
}

bool KoModuleLoader::VerifySignature(const std::string& path) {
  const std::u16string wide_path = StringOperation::Utf8ToWString(path);
  if (!PESignVerifier().Verify(wide_path.c_str())) {
    KLOG_ERROR("Verify process failed:%s", path.c_str());
    return false;
  }
  return true;
}

bool KoModuleLoader::GetKoModuleClassObject(const std::string& path, HMODULE& library,
                                            GetClassObjectFn& entry) {
  library = LibraryOperation::OpenLibrary(path);
  if (library == nullptr) {
    KLOG_ERROR("LoadLibrary failed,code:%ld,path:%s", static_cast<long>(GetLastError()),
               path.c_str());
    return false;
  }
  entry = reinterpret_cast<GetClassObjectFn>(
      LibraryOperation::GetFuncAddress(library, "GetClassObject"));
  if (entry == nullptr) {
    KLOG_ERROR("GetFuncAddress failed,path:%s", path.c_str());
    LibraryOperation::CloseLibrary(library);
    library = nullptr;
    return false;
  }
  return true;
}

}  // namespace korva
