// The one place the host loads module libraries.
//
// For each record it refuses an id that is already loaded, has the library
// file's signature checked, loads it, resolves its export GetClassObject and
// asks it for the object of the record's class id (an exception thrown by
// the library is contained). The library then stays loaded, under the
// module id, until the loader is destroyed. Several records may name one
// library: each load adds a reference to it, and each is freed once.
//
// Used on one thread only: the one that sets its process up.
#pragma once

#include <map>
#include <string>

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
  // Loads the library and resolves its entry point; on failure nothing stays
  // loaded.
  bool GetKoModuleClassObject(const std::string& path, const ScopedFd& file, HMODULE& library,
                              GetClassObjectFn& entry);

  // Module id -> the verified file of its library; closed after the
  // libraries (declared before them).
  std::map<std::string, ScopedFd> files_;
  // Module id -> the library loaded for it.
  std::map<std::string, HMODULE> libraries_;
};

}  // namespace korva
