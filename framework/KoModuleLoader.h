// The one place the host loads module libraries.
//
// For each record it refuses an id that is already loaded, has the library
// file's signature checked, loads it, resolves its export GetClassObject and
// asks it for the object of the record's class id (an exception thrown by
// the library is contained). The library then stays loaded, under the
// module id, until the loader is destroyed. Several records may name one
// library: each load adds a reference to it, and each is freed once.
//
// A library that finds libraries beside itself through its run path
// ("$ORIGIN", as libkorva_ui.so finds its widget libraries in the stage)
// has each of those checked and loaded first, depth first, under the same
// signature rule; they stay loaded as long as the library.
//
// Used on one thread only: the one that sets its process up.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/IKoModuleLoader.h"
#include "platform/ModuleHandle.h"
#include "platform/ScopedFd.h"

namespace korva {

class KoModuleLoader : public IKoModuleLoader {
 public:
  KoModuleLoader() = default;
  // Frees every library, in id order.
  ~KoModuleLoader() override;
  KoModuleLoader(const KoModuleLoader&) = delete;
  KoModuleLoader& operator=(const KoModuleLoader&) = delete;

  KoObjectPtr<IKoModule> LoadModule(const std::string& base_path,
                                    const ModuleInfo& module) override;

 private:
  using GetClassObjectFn = IKoModule* (*)(const char* class_id);

  // True when the library at `path` is signed; `verified` then holds it open.
  bool VerifySignature(const std::string& path, ScopedFd* verified);
  struct StagedLibrary {
    ScopedFd file;
    HMODULE library = nullptr;
  };
  // Checks and loads the libraries that the library `path` (open as `file`)
  // finds beside itself, appending them to `loaded` in load order; false
  // when one is refused or does not load. `visited` holds the paths seen.
  bool LoadStagedDependencies(const std::string& path, const ScopedFd& file,
                              std::set<std::string>& visited, std::vector<StagedLibrary>& loaded);
  static void CloseStaged(std::vector<StagedLibrary>& loaded);
  // Loads the library and resolves its entry point; on failure nothing stays
  // loaded.
  bool GetKoModuleClassObject(const std::string& path, const ScopedFd& file, HMODULE& library,
                              GetClassObjectFn& entry);

  // Module id -> the verified file of its library; closed after the
  // libraries (declared before them).
  std::map<std::string, ScopedFd> files_;
  // Module id -> the library loaded for it.
  std::map<std::string, HMODULE> libraries_;
  // Module id -> the staged libraries its library needs; freed after it.
  std::map<std::string, std::vector<StagedLibrary>> dependencies_;
};

}  // namespace korva
