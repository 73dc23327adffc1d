#include "framework/KoModuleLoader.h"

#include <filesystem>
#include <optional>

#include "base/StringOperation.h"
#include "common/LibraryOperation.h"
#include "common/PESignVerifier.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/SharedObjectDependencies.h"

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
  for (auto& [id, staged] : dependencies_) CloseStaged(staged);
}

void KoModuleLoader::CloseStaged(std::vector<StagedLibrary>& loaded) {
  for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
    LibraryOperation::CloseLibrary(it->library);
  }
  loaded.clear();
}

bool KoModuleLoader::LoadStagedDependencies(const std::string& path, const ScopedFd& file,
                                            std::set<std::string>& visited,
                                            std::vector<StagedLibrary>& loaded) {
  const std::optional<SharedObjectDependencies> dependencies =
      SharedObjectDependencies::Read(file.get());
  if (!dependencies) return true;  // not ours to judge: the loader reports it
  const std::string origin = std::filesystem::path(path).parent_path().string();
  for (const std::string& soname : dependencies->needed) {
    for (const std::string& folder : dependencies->OriginFolders(origin)) {
      const std::string candidate = folder + "/" + soname;
      std::error_code error;
      if (!std::filesystem::is_regular_file(candidate, error)) continue;
      if (!visited.insert(std::filesystem::weakly_canonical(candidate, error).string()).second) {
        break;
      }
      StagedLibrary staged;
      if (!VerifySignature(candidate, &staged.file)) return false;
      if (!LoadStagedDependencies(candidate, staged.file, visited, loaded)) return false;
      staged.library =
          LibraryOperation::OpenLibrary("/proc/self/fd/" + std::to_string(staged.file.get()));
      if (staged.library == nullptr) {
        KLOG_ERROR("LoadLibrary failed,code:%ld,path:%s", static_cast<long>(GetLastError()),
                   candidate.c_str());
        return false;
      }
      loaded.push_back(std::move(staged));
      break;
    }
  }
  return true;
}

KoObjectPtr<IKoModule> KoModuleLoader::LoadModule(const std::string& base_path,
                                                   const ModuleInfo& module) {
  if (libraries_.count(module.id) != 0) {
    KLOG_ERROR("Skipping duplicated module ID %s", module.id.c_str());
    return {};
  }
  const std::string path = base_path + FileUtils::GetPathSeparator() + module.location;
  ScopedFd verified;
  if (!VerifySignature(path, &verified)) return {};

  // Loaded by their verified descriptors, they are the ones the library's
  // own needs resolve to (the loader matches them by name).
  std::set<std::string> visited;
  std::vector<StagedLibrary> staged;
  if (!LoadStagedDependencies(path, verified, visited, staged)) {
    CloseStaged(staged);
    return {};
  }

  // The file that was verified is loaded, whatever the path names by now.
  HMODULE library = nullptr;
  GetClassObjectFn entry = nullptr;
  if (!GetKoModuleClassObject(path, verified, library, entry)) {
    CloseStaged(staged);
    return {};
  }

  KoObjectPtr<IKoModule> object(CallGetClassObject(entry, module));
  if (!object) {
    KLOG_ERROR("Unable to get class object from %s", path.c_str());
    LibraryOperation::CloseLibrary(library);
    CloseStaged(staged);
    return {};
  }
  libraries_[module.id] = library;
  dependencies_[module.id] = std::move(staged);
  // Kept open while the library is loaded: the loader knows it by the
  // descriptor's name, which no other library may take meanwhile.
  files_[module.id] = std::move(verified);
  return object;
}

bool KoModuleLoader::VerifySignature(const std::string& path, ScopedFd* verified) {
  const std::u16string wide_path = StringOperation::Utf8ToWString(path);
  if (!PESignVerifier().Verify(wide_path.c_str(), verified)) {
    KLOG_ERROR("Verify process failed:%s", path.c_str());
    return false;
  }
  return true;
}

bool KoModuleLoader::GetKoModuleClassObject(const std::string& path, const ScopedFd& file,
                                            HMODULE& library, GetClassObjectFn& entry) {
  library = LibraryOperation::OpenLibrary("/proc/self/fd/" + std::to_string(file.get()));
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
